// FilmImageOps: the film engine's CPU image layer. Eager whole-image operations on ImageF
// (interleaved RGBA) and PlaneF (one channel), each row-parallel with oneTBB.
//
//   PlaneF soft = gaussianBlurPlane(exposureRed, 4.5);          // σ in pixels, edges replicated
//   ImageF small = resizeLanczos3(print, 1600, 1067);            // linear light, any scale
//   std::vector<std::uint16_t> row(std::size_t(w) * 4);
//   encodeSRGB16Row(print.row(y), w, row.data());                // clamp → sRGB OETF → round
//   parallelRows(h, [&](int y0, int y1) { ... });                 // rows [y0, y1)
//
// Every output pixel is computed by exactly one task with a fixed order of operations, so
// results never depend on the number of threads or on how rows are partitioned.
// Neighbourhood operations (blur, resampling) clamp their indices to the image: the edge
// pixels repeat outward, so a uniform image stays uniform up to its borders.
#pragma once

#include "film/engine/ImageF.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Hot inner loops are compiled twice, for AVX2 and for the x86-64 baseline, and picked at load
// time. Both do the same element-wise multiplies and adds in the same order (no contraction),
// so they give identical results.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define FILM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FILM_VECTOR_CLONES
#endif

namespace kerravine {

// out[i] += weight · in[i] for i < n; the blur and resampling passes' inner loop.
FILM_VECTOR_CLONES void accumulateScaled(float* __restrict out, const float* __restrict in, float weight,
                                         std::size_t n);

// out[i] += weights[t] · inputs[t][i] for t = 0 ... count − 1 in that order, i < n: the same
// results as count accumulateScaled calls, with fewer passes over `out`.
void accumulateTaps(float* out, const float* const* inputs, const float* weights, std::size_t count, std::size_t n);

// Calls fn(y0, y1) over disjoint half-open row ranges covering 0...height, in parallel.
// `rowsPerTask` is a lower bound on the block size (1: let the scheduler split freely).
template <typename Fn>
void parallelRows(int height, Fn&& fn, int rowsPerTask = 1) {
    if (height <= 0) return;
    tbb::parallel_for(tbb::blocked_range<int>(0, height, std::max(1, rowsPerTask)),
                      [&](const tbb::blocked_range<int>& r) { fn(r.begin(), r.end()); });
}

// Normalised sampled Gaussian, taps −r...r with r = ⌈4σ⌉ (at least 1), whose variance is σ²
// (the sampling width is matched, which matters below about 1 px). Empty for a σ that needs
// no blur: below 0.05 px, NaN or infinite.
std::vector<float> gaussianTaps(double sigma);

// Separable Gaussian blur of standard deviation `sigma` pixels: horizontal then vertical FIR
// with the taps above, each pass accumulating in tap order. Above σ 24 px, a cascade of four
// box filters of matched total variance (within about 1 %) per axis, at a cost independent of
// σ. A σ below 0.05 px (or not finite) returns a copy.
PlaneF gaussianBlurPlane(const PlaneF& source, double sigma);

// The two halves of the FIR path, for callers that fuse work into the vertical pass:
// blurAcross is the horizontal pass of the whole plane; blurDownAt writes output row y
// (width floats) from it. blurDownAt(blurAcross(p, taps), taps, y, out) gives exactly row y of
// gaussianBlurPlane(p, σ) when taps = gaussianTaps(σ) is not empty and !blurNeedsBoxes(σ).
bool blurNeedsBoxes(double sigma);
// One row convolved with the taps: `padded` holds the row with taps.size()/2 repeated pixels
// each side; blurAcross's row step.
void convolveRowWith(const float* padded, int width, const std::vector<float>& taps, float* out);
PlaneF blurAcross(const PlaneF& source, const std::vector<float>& taps);
void blurDownAt(const PlaneF& across, const std::vector<float>& taps, int y, float* out);
// Rows y0 ... y1 − 1 of the vertical pass into `out` (row y at out + (y − y0)·width), each
// value exactly blurDownAt's; in column strips, so the rows the taps reach stay in cache.
void blurDownRows(const PlaneF& across, const std::vector<float>& taps, int y0, int y1, float* out);

// Lanczos-3 resampling (sinc(x)·sinc(x/3) on |x| < 3) to outWidth × outHeight, horizontal pass
// first. Per axis with scale s = out / in: centre c = (o + 0.5)/s − 0.5, support widened to 3/s
// when s < 1 (the kernel stretched by 1/s), indices clamped, weights normalised to sum 1.
// All four channels are filtered alike. Precondition: outWidth, outHeight ≥ 1 and a
// non-empty source.
ImageF resizeLanczos3(const ImageF& source, int outWidth, int outHeight);
// The same of an image made row by row, handed on row by row: row(y, rgba) writes input row y
// (inWidth·4 floats) and take(y, rgba) receives output row y (outWidth·4 floats), each once
// per row, from any thread. Neither the whole input nor the whole output is ever held.
void resizeLanczos3Rows(int inWidth, int inHeight, const std::function<void(int, float*)>& row, int outWidth,
                        int outHeight, const std::function<void(int, const float*)>& take);

// The sRGB transfer function of a linear value already clamped to 0...1.
float srgbEncode(float linear);

// One row of `width` RGBA float pixels to RGBA8 / RGBA16 in sRGB: colour clamped to 0...1
// (NaN reads 0), encoded, rounded to nearest; alpha clamped and rounded, not encoded.
// `out` holds width·4 values. Row at a time, so a writer can stream strips.
void encodeSRGB8Row(const float* rgba, int width, std::uint8_t* out);
void encodeSRGB16Row(const float* rgba, int width, std::uint16_t* out);

// The whole image as RGBA8 rows, row y at out + y·stride (stride ≥ width·4 bytes), rows in
// parallel: encodeSRGB8Row of each.
void encodeSRGB8(const ImageF& image, std::uint8_t* out, std::ptrdiff_t stride);

}  // namespace kerravine
