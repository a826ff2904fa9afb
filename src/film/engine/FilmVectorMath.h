// FilmVectorMath: log2, exp2 and clamps for the film passes' hot loops, written so that a loop
// calling them inside a FILM_VECTOR_CLONES function becomes vector code (no calls, no
// branches, no table look-ups).
//
//   for (int i = 0; i < n; ++i) out[i] = film_math::log2Approx(film_math::atLeast(in[i], 1e-12f));
//
// Error bounds (held by the double-precision reference tests of the passes):
// - log2Approx: for finite x ≥ 1.2e-38, |log2Approx(x) − log2 x| ≤ 3e-7 (absolute; the
//   mantissa's log is an odd series in t = (m − 1)/(m + 1), m in [√½, √2), cut after t⁹, whose
//   truncation is below 1e-9; the rest is float rounding), plus half an ulp of the result
//   (the rounding of any float log2). +inf reads 128; NaN, zero and
//   negative inputs are the caller's to clamp away first.
// - exp2Approx: for x in [−126, 127], relative error ≤ 4e-7 (x split into a whole n and
//   f in [−½, ½], 2^f by its degree-7 Taylor series, truncation below 1e-8); inputs outside
//   are clamped to that range first (NaN reads −126).
// Both are plain float arithmetic without contraction, so the AVX2 and baseline builds agree.
#pragma once

#include <bit>
#include <cstdint>

namespace kerravine::film_math {

// Selections written with masks: under -ftrapping-math GCC keeps `x > lo ? x : lo` on floats
// as a branch, which stops the loop from vectorising; these compile to compare-and-blend.
inline float select(bool keep, float a, float b) {
    const std::uint32_t m = 0u - std::uint32_t(keep);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & m) | (std::bit_cast<std::uint32_t>(b) & ~m));
}
// x where x > lo, else lo (NaN reads lo); x where x < hi, else hi (NaN reads hi).
inline float atLeast(float x, float lo) { return select(x > lo, x, lo); }
inline float atMost(float x, float hi) { return select(x < hi, x, hi); }
// Clamped into lo ... hi, NaN reading lo (lo < hi).
inline float clampTo(float x, float lo, float hi) { return atMost(atLeast(x, lo), hi); }

inline float log2Approx(float x) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    // Split off the exponent so that the mantissa m lies in [√½, √2): |t| ≤ 0.1716.
    const std::uint32_t shifted = bits - 0x3f3504f3u;  // bits of √½
    const int exponent = int(std::int32_t(shifted) >> 23);
    const float m = std::bit_cast<float>(bits - (std::uint32_t(exponent) << 23));
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    // 2/ln 2 · (t + t³/3 + t⁵/5 + t⁷/7 + t⁹/9)
    const float series =
        t * (2.8853900817779268f +
             t2 * (0.9617966939259756f +
                   t2 * (0.5770780163555854f + t2 * (0.4121985831111324f + t2 * 0.3205988979753252f))));
    return float(exponent) + series;
}

inline float exp2Approx(float x) {
    const float c = clampTo(x, -126.0f, 127.0f);
    // Round to nearest by the 1.5·2^23 shift (exact for |c| < 2^22; no reassociation here).
    const float n = (c + 12582912.0f) - 12582912.0f;
    const float f = c - n;  // −½ ... ½
    // 2^f = e^(f ln 2), Taylor to f⁷.
    const float p =
        1.0f + f * (0.6931471805599453f +
                    f * (0.2402265069591007f +
                         f * (0.05550410866482158f +
                              f * (0.009618129107628477f + f * (0.0013333558146428443f +
                                        f * (0.00015403530393381606f + f * 1.525273380405984e-05f))))));
    const std::uint32_t scale = std::uint32_t(int(n) + 127) << 23;
    return p * std::bit_cast<float>(scale);
}

}  // namespace kerravine::film_math
