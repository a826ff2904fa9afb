#include "film/engine/FilmPipelineKernels.h"

#include "film/engine/FilmContract.h"
#include "film/engine/FilmImageOps.h"
#include "film/engine/FilmVectorMath.h"
#include "platform/Errors.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kerravine {

namespace {

constexpr int kLastTexel = FilmCurveTable::kSize - 1;
constexpr double kMidGrey = 0.18;
constexpr double kFloor = 1e-12;
constexpr float kTexelsPerDecadef = float(kLastTexel / 9.0);
constexpr float kScalef = float(FilmSpectralModel::kDensityScale);

// Comparisons, not std::clamp: NaN fails both and reads `low`.
inline double clampTo(double v, double low, double high) {
    const double l = v > low ? v : low;
    return l < high ? l : high;
}
inline float clampTo(float v, float low, float high) {
    const float l = v > low ? v : low;
    return l < high ? l : high;
}

inline double relativeLog(double e) { return std::log10(std::fmax(e, kFloor) / kMidGrey); }

double readTexels(const FilmCurveTable& curves, int channel, double position) {
    const double u = position - 0.5;
    const int i0 = int(std::floor(u));
    const int i1 = std::min(i0 + 1, kLastTexel);
    const double w = u - i0;
    const double a = curves.entries[std::size_t(i0)][std::size_t(channel)];
    const double b = curves.entries[std::size_t(i1)][std::size_t(channel)];
    return a + (b - a) * w;
}

// Fast path, a chunk of a row at a time so each step is one vector loop: the relative log10
// exposure by film_math::log2Approx, then the curve read at it (gathers). `u` is the table
// position minus the half texel, 0 ... 2047.
constexpr int kChunk = 256;
constexpr float kLog10Of2f = 0.30102999566398120f;
constexpr float kLog10MidGreyf = -0.74472749489669399f;  // log10 0.18

// In place: one (restrict) pointer, so the loop vectorises without alias checks.
FILM_VECTOR_CLONES void relativeLogInPlace(float* __restrict v, int n) {
    for (int i = 0; i < n; ++i) {
        const float e = film_math::atLeast(v[i], 1e-12f);  // NaN reads the floor
        v[i] = film_math::log2Approx(e) * kLog10Of2f - kLog10MidGreyf;
    }
}

inline float curveAt(const float* __restrict table, float log) {
    const float u = film_math::clampTo((log + 6.0f) * kTexelsPerDecadef, 0.0f, float(kLastTexel));
    const int i0 = int(u);
    const int i1 = i0 < kLastTexel ? i0 + 1 : kLastTexel;
    const float w = u - float(i0);
    const float a = table[i0 * 4], b = table[i1 * 4];
    return a + (b - a) * w;
}

FILM_VECTOR_CLONES void curveRow(const float* __restrict table, const float* __restrict log, int n,
                                 float* __restrict out) {
    for (int i = 0; i < n; ++i) out[i] = curveAt(table, log[i]);
}

// In place: v[i] = curve(v[i]) or curve(v[i] − shift[i]).
FILM_VECTOR_CLONES void curveInPlace(const float* __restrict table, float* __restrict v, int n) {
    for (int i = 0; i < n; ++i) v[i] = curveAt(table, v[i]);
}

FILM_VECTOR_CLONES void curveShiftedInPlace(const float* __restrict table, float* __restrict v, const float* __restrict shift,
                                            int n) {
    for (int i = 0; i < n; ++i) v[i] = curveAt(table, v[i] - shift[i]);
}

inline const float* curveTexels(const FilmCurveTable& curves, int channel) {
    return curves.entries[0].data() + channel;
}

FILM_VECTOR_CLONES void meanLogRow(const float* __restrict a, const float* __restrict b, const float* __restrict c,
                                   int n, float* __restrict out) {
    for (int i = 0; i < n; ++i) out[i] = (a[i] + b[i] + c[i]) / 3.0f;
}

FILM_VECTOR_CLONES void differenceRow(const float* __restrict a, const float* __restrict b, int n,
                                      float* __restrict out) {
    for (int i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

FILM_VECTOR_CLONES void inhibitionRow(const float* __restrict m, const float* __restrict r0,
                                      const float* __restrict r1, const float* __restrict r2, int n,
                                      float* __restrict out) {
    const float m0 = m[0], m1 = m[1], m2 = m[2];
    for (int i = 0; i < n; ++i) out[i] = m0 * r0[i] + m1 * r1[i] + m2 * r2[i];
}

FILM_VECTOR_CLONES void scaleRow(const float* __restrict e, const float* __restrict brightness, int n,
                                 float* __restrict out) {
    for (int i = 0; i < n; ++i) out[i] = e[i] * brightness[i];
}

// Unpremultiplied, non-negative colour (alpha 0 reads black), its chromaticity (divided by the
// peak) and the brightness (peak · gain · table scale).
FILM_VECTOR_CLONES void exposureChunk(const float* __restrict rgba, int n, float scale, float (*__restrict chroma)[kChunk],
                                      float* __restrict brightness) {
    using film_math::atLeast;
    for (int i = 0; i < n; ++i) {
        const float* p = rgba + i * 4;
        const float a = p[3];
        const bool seen = a > 0;
        // NaN reads 0.
        const float r = atLeast(film_math::select(seen, p[0] / a, 0.0f), 0.0f);
        const float g = atLeast(film_math::select(seen, p[1] / a, 0.0f), 0.0f);
        const float b = atLeast(film_math::select(seen, p[2] / a, 0.0f), 0.0f);
        // std::max's order: the later argument wins only when greater.
        const float peak = film_math::select(b > film_math::select(g > r, g, r), b, film_math::select(g > r, g, r));
        const float inv = 1.0f / atLeast(peak, 1e-12f);
        chroma[0][i] = r * inv;
        chroma[1][i] = g * inv;
        chroma[2][i] = b * inv;
        brightness[i] = peak * scale;
    }
}

struct PrintConstants {
    float floorDensity, range, exponentScale;
    float calibration[3], scale[3], bias[3];
};

// The logistic paper curve of one channel: negative density in, normalised paper density out.
FILM_VECTOR_CLONES void paperRow(const PrintConstants& k, int c, const float* __restrict negative, int n,
                                 float* __restrict out) {
    const float calibration = k.calibration[c], floorDensity = k.floorDensity, range = k.range;
    const float exponentScale = k.exponentScale;
    for (int i = 0; i < n; ++i) {
        const float logDose = -negative[i] * kScalef + calibration;
        const float pd = floorDensity + range / (1.0f + film_math::exp2Approx(exponentScale * logDose));
        out[i] = film_math::clampTo(pd / kScalef, 0.0f, 1.0f);
    }
}

FILM_VECTOR_CLONES void interleaveRow(const PrintConstants& k, const float* __restrict r, const float* __restrict g,
                                      const float* __restrict b, int n, float* __restrict rgba) {
    for (int i = 0; i < n; ++i) {
        rgba[i * 4 + 0] = r[i] * k.scale[0] + k.bias[0];
        rgba[i * 4 + 1] = g[i] * k.scale[1] + k.bias[1];
        rgba[i * 4 + 2] = b[i] * k.scale[2] + k.bias[2];
        rgba[i * 4 + 3] = 1.0f;
    }
}

// The whole pages inside [begin, end) given back to the system (they read as zeros after).
void releasePages(const float* begin, const float* end) {
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

inline void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Cancelled();
}

}  // namespace

Vec3d FilmPipelineKernels::chromaticity(const Vec3d& rgb) {
    const Vec3d c{std::fmax(rgb.x, 0.0), std::fmax(rgb.y, 0.0), std::fmax(rgb.z, 0.0)};
    const double peak = std::max({c.x, c.y, c.z});
    return c / std::fmax(peak, kFloor);
}

Vec3d FilmPipelineKernels::expose(const Vec3d& cubeOutput, const Vec3d& rgb, double gain, double tableScale) {
    const double peak = std::max({std::fmax(rgb.x, 0.0), std::fmax(rgb.y, 0.0), std::fmax(rgb.z, 0.0)});
    return cubeOutput * (peak * gain * tableScale);
}

double FilmPipelineKernels::curvePosition(double exposure) {
    return 0.5 + clampTo((relativeLog(exposure) + 6.0) / 9.0, 0.0, 1.0) * kLastTexel;
}

Vec3d FilmPipelineKernels::densityAt(const FilmCurveTable& curves, const Vec3d& exposure) {
    Vec3d d;
    for (int c = 0; c < 3; ++c) d[std::size_t(c)] = readTexels(curves, c, curvePosition(exposure[std::size_t(c)]));
    return d;
}

Vec3d FilmPipelineKernels::offNeutralDevelopment(const FilmCurveTable& curves, const Vec3d& light) {
    const double meanLog = (relativeLog(light.x) + relativeLog(light.y) + relativeLog(light.z)) / 3.0;
    const double neutral = kMidGrey * std::pow(10.0, meanLog);
    return densityAt(curves, light) - densityAt(curves, {neutral, neutral, neutral});
}

Vec3d FilmPipelineKernels::interlayer(const FilmCurveTable& curves, const Vec3d& light, const Vec3d& spreadResidual,
                                      double amount, double densityScale) {
    const Vec3d difference = spreadResidual * densityScale;
    Vec3d inhibited;
    for (std::size_t i = 0; i < 3; ++i) {
        const double inhibition =
            amount * (kCoupling[i][0] * difference.x + kCoupling[i][1] * difference.y + kCoupling[i][2] * difference.z);
        inhibited[i] = light[i] * std::pow(10.0, -inhibition);
    }
    return densityAt(curves, inhibited);
}

Vec3d FilmPipelineKernels::printPaper(const Vec3d& negative, double floorDensity, double densityRange, double slope,
                                      const Vec3d& calibration, double densityScale) {
    Vec3d out;
    for (std::size_t c = 0; c < 3; ++c) {
        const double logDose = -negative[c] * densityScale + calibration[c];
        const double density = floorDensity + densityRange / (1.0 + std::exp(-slope * logDose));
        out[c] = clampTo(density / densityScale, 0.0, 1.0);
    }
    return out;
}

FilmPlanes FilmPipelineKernels::exposurePass(const ImageF& source, const FilmLookupCube& exposureCube, double gain,
                                             std::stop_token stop) {
    return exposurePassOf(source, exposureCube, gain, false, stop);
}

FilmPlanes FilmPipelineKernels::exposurePassReleasing(const ImageF& source, const FilmLookupCube& exposureCube,
                                                      double gain, std::stop_token stop) {
    return exposurePassOf(source, exposureCube, gain, true, stop);
}

FilmPlanes FilmPipelineKernels::exposurePassOf(const ImageF& source, const FilmLookupCube& exposureCube, double gain,
                                               bool release, std::stop_token stop) {
    const float scale = float(gain * kTableScale);
    const int width = source.width();
    FilmPlanes out = FilmPlanes::uninitialized(width, source.height());
    parallelRows(source.height(), [&](int y0, int y1) {
        checkStop(stop);
        float chroma[3][kChunk], brightness[kChunk], e[3][kChunk];
        for (int y = y0; y < y1; ++y)
            for (int x0 = 0; x0 < width; x0 += kChunk) {
                const int n = std::min(kChunk, width - x0);
                exposureChunk(source.row(y) + std::size_t(x0) * 4, n, scale, chroma, brightness);
                exposureCube.sampleRow(chroma[0], chroma[1], chroma[2], n, e[0], e[1], e[2]);
                for (std::size_t c = 0; c < 3; ++c) scaleRow(e[c], brightness, n, out[c].row(y) + x0);
            }
        if (release) releasePages(source.row(y0), source.row(y0) + std::size_t(y1 - y0) * std::size_t(width) * 4);
    });
    return out;
}

void FilmPipelineKernels::developInPlace(FilmPlanes& exposure, const FilmCurveTable& curves, std::stop_token stop) {
    const int width = exposure.width();
    parallelRows(exposure.height(), [&](int y0, int y1) {
        checkStop(stop);
        for (int y = y0; y < y1; ++y)
            for (int c = 0; c < 3; ++c) {
                float* row = exposure[std::size_t(c)].row(y);
                for (int x0 = 0; x0 < width; x0 += kChunk) {
                    const int n = std::min(kChunk, width - x0);
                    relativeLogInPlace(row + x0, n);
                    curveInPlace(curveTexels(curves, c), row + x0, n);
                }
            }
    });
}

FilmPlanes FilmPipelineKernels::developPass(const FilmPlanes& exposure, const FilmCurveTable& curves,
                                            std::stop_token stop) {
    FilmPlanes d = exposure;
    developInPlace(d, curves, stop);
    return d;
}

namespace {

// Row y of the exposure turned into relative log10 exposure in place, and its off-neutral
// residual blurred across with `taps` (as it is when they are empty) into out[c] (width floats).
void offNeutralRow(FilmPlanes& exposure, int y, const FilmCurveTable& curves, const std::vector<float>& taps,
                   std::vector<float>& padded, float* const out[3]) {
    const int width = exposure.width();
    const int radius = int(taps.size() / 2);
    float mean[kChunk], own[kChunk], neutral[kChunk];
    padded.resize(taps.empty() ? 0 : std::size_t(width + 2 * radius));
    float* log[3] = {exposure[0].row(y), exposure[1].row(y), exposure[2].row(y)};
    // The row turned into relative log exposure in place: the interlayer pass reads it.
    for (int x0 = 0; x0 < width; x0 += kChunk) {
        const int n = std::min(kChunk, width - x0);
        for (int c = 0; c < 3; ++c) relativeLogInPlace(log[c] + x0, n);
    }
    for (int c = 0; c < 3; ++c) {
        // The residual row, written where the blur wants it (padded) or straight out.
        float* residual = taps.empty() ? out[c] : padded.data() + radius;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int n = std::min(kChunk, width - x0);
            // The neutral's relative log is the mean log itself: no round trip through 10^x.
            meanLogRow(log[0] + x0, log[1] + x0, log[2] + x0, n, mean);
            curveRow(curveTexels(curves, c), log[c] + x0, n, own);
            curveRow(curveTexels(curves, c), mean, n, neutral);
            differenceRow(own, neutral, n, residual + x0);
        }
        if (!taps.empty()) {
            std::fill_n(padded.begin(), radius, residual[0]);
            std::fill_n(padded.begin() + radius + width, radius, residual[width - 1]);
            convolveRowWith(padded.data(), width, taps, out[c]);
        }
    }
}

constexpr int kInterlayerBand = 8;  // rows whose spread residual is blurred down together

// Rows [b0, b1) of the log exposure turned into the coupled density. The residual blurred
// across is read through across(c, y) for rows y of the frame: blurred down with `taps` as
// blurDownRows blurs a plane (rows clamped to the frame, column strips), or as it is without taps.
template <typename AcrossRow>
void interlayerBand(FilmPlanes& logExposure, const AcrossRow& across, const std::vector<float>& taps,
                    const FilmCurveTable& curves, const float (&m)[3][3], int b0, int b1, std::vector<float>& spread) {
    constexpr int kStrip = 512;  // columns: 2 KB of each row the taps reach
    const int width = logExposure.width(), height = logExposure.height();
    const int radius = int(taps.size() / 2);
    const std::size_t bandFloats = std::size_t(width) * std::size_t(b1 - b0);
    if (!taps.empty()) {
        spread.resize(bandFloats * 3);
        std::vector<const float*> rows(taps.size());
        for (std::size_t c = 0; c < 3; ++c)
            for (int x0 = 0; x0 < width; x0 += kStrip) {
                const std::size_t n = std::size_t(std::min(kStrip, width - x0));
                for (int y = b0; y < b1; ++y) {
                    float* o = spread.data() + c * bandFloats + std::size_t(y - b0) * std::size_t(width) + std::size_t(x0);
                    std::fill_n(o, n, 0.0f);
                    for (int k = -radius; k <= radius; ++k)
                        rows[std::size_t(k + radius)] = across(c, std::clamp(y + k, 0, height - 1)) + x0;
                    accumulateTaps(o, rows.data(), taps.data(), taps.size(), n);
                }
            }
    }
    float inhibition[kChunk];
    for (int y = b0; y < b1; ++y) {
        const float* r[3];
        for (std::size_t c = 0; c < 3; ++c)
            r[c] = taps.empty() ? across(c, y) : spread.data() + c * bandFloats + std::size_t(y - b0) * std::size_t(width);
        for (int c = 0; c < 3; ++c) {
            float* row = logExposure[std::size_t(c)].row(y);
            for (int x0 = 0; x0 < width; x0 += kChunk) {
                const int n = std::min(kChunk, width - x0);
                // log10(light · 10^−inhibition) = log10(light) − inhibition.
                inhibitionRow(m[c], r[0] + x0, r[1] + x0, r[2] + x0, n, inhibition);
                curveShiftedInPlace(curveTexels(curves, c), row + x0, inhibition, n);
            }
        }
    }
}

void couplingMatrix(double amount, float (&m)[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = float(amount * FilmPipelineKernels::kCoupling[i][j] * FilmSpectralModel::kDensityScale);
}

}  // namespace

FilmPlanes FilmPipelineKernels::offNeutralAcross(FilmPlanes& exposure, const FilmCurveTable& curves,
                                                 const std::vector<float>& taps, std::stop_token stop) {
    FilmPlanes across = FilmPlanes::uninitialized(exposure.width(), exposure.height());
    parallelRows(exposure.height(), [&](int y0, int y1) {
        checkStop(stop);
        std::vector<float> padded;
        for (int y = y0; y < y1; ++y) {
            float* const out[3] = {across[0].row(y), across[1].row(y), across[2].row(y)};
            offNeutralRow(exposure, y, curves, taps, padded, out);
        }
    });
    return across;
}

FilmPlanes FilmPipelineKernels::offNeutralPass(const FilmPlanes& exposure, const FilmCurveTable& curves,
                                               std::stop_token stop) {
    FilmPlanes log = exposure;
    return offNeutralAcross(log, curves, {}, stop);
}

void FilmPipelineKernels::interlayerInPlace(FilmPlanes& logExposure, const FilmPlanes& residualAcross,
                                            const std::vector<float>& taps, const FilmCurveTable& curves,
                                            double amount, std::stop_token stop) {
    FILM_REQUIRE(residualAcross.width() == logExposure.width() && residualAcross.height() == logExposure.height(),
                 "the residual must match the exposure's size");
    float m[3][3];
    couplingMatrix(amount, m);
    const auto across = [&](std::size_t c, int y) { return residualAcross[c].row(y); };
    parallelRows(logExposure.height(), [&](int y0, int y1) {
        checkStop(stop);
        std::vector<float> spread;
        for (int b0 = y0; b0 < y1; b0 += kInterlayerBand)
            interlayerBand(logExposure, across, taps, curves, m, b0, std::min(y1, b0 + kInterlayerBand), spread);
    }, kInterlayerBand);
}

void FilmPipelineKernels::offNeutralInterlayerInPlace(FilmPlanes& exposure, const FilmCurveTable& curves,
                                                      const std::vector<float>& taps, double amount,
                                                      std::stop_token stop, int chunkRows) {
    const int width = exposure.width(), height = exposure.height();
    if (width == 0 || height == 0) return;
    const int radius = int(taps.size() / 2);
    // By default the window is one pooled plane of the frame's size (the halation's idle ones
    // are taken, already in memory): a third of its rows for each channel, in equal chunks.
    if (chunkRows <= 0) {
        const int most = std::max(1, height / 3 - 2 * radius);
        const int chunks = (height + most - 1) / most;
        chunkRows = (height + chunks - 1) / chunks;
    }
    float m[3][3];
    couplingMatrix(amount, m);
    // The residual of rows [top, computed), blurred across; a chunk of rows is coupled once the
    // window reaches `radius` rows past it, and rows more than `radius` above the next chunk go.
    const std::size_t capacity = std::size_t(std::min<int64_t>(height, int64_t(chunkRows) + 2 * int64_t(radius)));
    const std::size_t channelFloats = capacity * std::size_t(width);
    const bool onePlane = 3 * capacity <= std::size_t(height);
    FilmPlanes storage;
    storage[0] = PlaneF::uninitialized(width, height);
    if (!onePlane)
        for (std::size_t c = 1; c < 3; ++c) storage[c] = PlaneF::uninitialized(width, height);
    float* window[3];
    for (std::size_t c = 0; c < 3; ++c)
        window[c] = onePlane ? storage[0].data().data() + c * channelFloats : storage[c].data().data();
    int top = 0, computed = 0;
    const auto across = [&](std::size_t c, int y) {
        return window[c] + std::size_t(y - top) * std::size_t(width);
    };
    for (int c0 = 0; c0 < height; c0 += chunkRows) {
        checkStop(stop);
        const int c1 = std::min(height, c0 + chunkRows);
        if (const int keep = std::max(0, c0 - radius); keep > top) {
            for (float* w : window)
                std::memmove(w, w + std::size_t(keep - top) * std::size_t(width),
                             std::size_t(computed - keep) * std::size_t(width) * sizeof(float));
            top = keep;
        }
        const int first = computed, last = std::min(height, c1 + radius);
        parallelRows(last - first, [&](int r0, int r1) {
            checkStop(stop);
            std::vector<float> padded;
            for (int y = first + r0; y < first + r1; ++y) {
                float* const out[3] = {across(0, y), across(1, y), across(2, y)};
                offNeutralRow(exposure, y, curves, taps, padded, out);
            }
        });
        computed = last;
        parallelRows(c1 - c0, [&](int r0, int r1) {
            checkStop(stop);
            std::vector<float> spread;
            for (int b0 = c0 + r0; b0 < c0 + r1; b0 += kInterlayerBand)
                interlayerBand(exposure, across, taps, curves, m, b0, std::min(c0 + r1, b0 + kInterlayerBand), spread);
        }, kInterlayerBand);
    }
}

FilmPlanes FilmPipelineKernels::interlayerPass(const FilmPlanes& exposure, const FilmPlanes& spreadResidual,
                                               const FilmCurveTable& curves, double amount, std::stop_token stop) {
    FILM_REQUIRE(spreadResidual.width() == exposure.width() && spreadResidual.height() == exposure.height(),
                 "the residual must match the exposure's size");
    FilmPlanes d = exposure;
    parallelRows(d.height(), [&](int y0, int y1) {
        checkStop(stop);
        for (int y = y0; y < y1; ++y)
            for (std::size_t c = 0; c < 3; ++c) relativeLogInPlace(d[c].row(y), d.width());
    });
    interlayerInPlace(d, spreadResidual, {}, curves, amount, stop);
    return d;
}

void FilmPipelineKernels::printRow(const FilmPlanes& density, int y, const FilmPrintStage& stage, float* rgba) {
    FILM_REQUIRE(stage.negative && stage.paperCube, "the print stage needs both cubes");
    PrintConstants k;
    k.floorDensity = float(stage.paperMinimum);
    k.range = float(stage.paperRange);
    // e^(−slope·logDose) = 2^(−slope·log2 e·logDose)
    k.exponentScale = float(-stage.paperSlope * 1.4426950408889634);
    for (std::size_t c = 0; c < 3; ++c) {
        k.calibration[c] = float(stage.calibration[c]);
        k.scale[c] = float(stage.reflectionRange[c]);
        k.bias[c] = float(stage.reflectionMinimum[c]);
    }
    const float* d[3] = {density[0].row(y), density[1].row(y), density[2].row(y)};
    const int width = density.width();
    float n[3][kChunk], paper[3][kChunk], v[3][kChunk];
    for (int x0 = 0; x0 < width; x0 += kChunk) {
        const int count = std::min(kChunk, width - x0);
        stage.negative->sampleRow(d[0] + x0, d[1] + x0, d[2] + x0, count, n[0], n[1], n[2]);
        for (int c = 0; c < 3; ++c) paperRow(k, c, n[c], count, paper[c]);
        stage.paperCube->sampleRow(paper[0], paper[1], paper[2], count, v[0], v[1], v[2]);
        interleaveRow(k, v[0], v[1], v[2], count, rgba + std::size_t(x0) * 4);
    }
}

ImageF FilmPipelineKernels::printPass(const FilmPlanes& density, const FilmPrintStage& stage, std::stop_token stop) {
    ImageF out = ImageF::uninitialized(density.width(), density.height());
    parallelRows(density.height(), [&](int y0, int y1) {
        checkStop(stop);
        for (int y = y0; y < y1; ++y) printRow(density, y, stage, out.row(y));
    });
    return out;
}

}  // namespace kerravine
