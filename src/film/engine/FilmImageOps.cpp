#include "film/engine/FilmImageOps.h"

#include "film/engine/FilmContract.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kerravine {

namespace {

constexpr double kSmallestSigma = 0.05;
// Taps reach 4σ: a 3σ cut drops about 2.7 % of the variance, 4σ about 0.1 %.
constexpr double kTruncation = 4.0;

inline float clampUnit(float v) {
    // Comparisons rather than std::clamp: NaN fails both and reads 0.
    const float low = v > 0.0f ? v : 0.0f;
    return low < 1.0f ? low : 1.0f;
}

// One row convolved with symmetric taps; `padded` holds the row with r replicated pixels each
// side. Tap-major, so each output still sums its taps in order 0...n−1 but the loop runs along x.
void convolveRow(const float* padded, int width, const std::vector<float>& taps, float* out) {
    std::fill_n(out, width, 0.0f);
    std::array<const float*, 64> inputs;
    for (std::size_t k0 = 0; k0 < taps.size(); k0 += inputs.size()) {
        const std::size_t count = std::min(inputs.size(), taps.size() - k0);
        for (std::size_t k = 0; k < count; ++k) inputs[k] = padded + k0 + k;
        accumulateTaps(out, inputs.data(), taps.data() + k0, count, std::size_t(width));
    }
}

// Per output index along one axis: the first source index, and `taps` normalised weights
// (indices already clamped into the source, so a tap may repeat an edge sample).
struct ResampleAxis {
    int taps = 0;
    std::vector<int> index;     // out × taps
    std::vector<float> weight;  // out × taps
};

double sinc(double x) {
    if (std::fabs(x) < 1e-9) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) { return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

ResampleAxis resampleAxis(int in, int out) {
    const double scale = double(out) / double(in);
    // Shrinking widens the filter to cover the source pixels that merge into one: 400 to 100 gives
    // stretch 0.25, support 12 and 25 taps. Enlarging keeps support 3 and 7 taps.
    const double stretch = std::min(scale, 1.0);
    const double support = 3.0 / stretch;
    ResampleAxis axis;
    axis.taps = int(std::ceil(support * 2.0)) + 1;
    axis.index.assign(std::size_t(out) * std::size_t(axis.taps), 0);
    axis.weight.assign(std::size_t(out) * std::size_t(axis.taps), 0.0f);
    std::vector<double> w(std::size_t(axis.taps));
    for (int o = 0; o < out; ++o) {
        // Lines up pixel centres: going from 400 to 100, output 0 sits at source position 1.5 and
        // its taps start at −10, so the ten negative indices read sample 0 through the clamp
        // below.
        const double centre = (o + 0.5) / scale - 0.5;
        const int first = int(std::floor(centre - support)) + 1;
        double sum = 0;
        for (int t = 0; t < axis.taps; ++t) {
            w[std::size_t(t)] = lanczos3((first + t - centre) * stretch);
            sum += w[std::size_t(t)];
        }
        for (int t = 0; t < axis.taps; ++t) {
            const std::size_t k = std::size_t(o) * std::size_t(axis.taps) + std::size_t(t);
            axis.index[k] = std::clamp(first + t, 0, in - 1);
            // Dividing by the sum makes the weights add up to 1, so a flat image stays flat. Taps
            // beyond the edge keep their weight.
            axis.weight[k] = float(w[std::size_t(t)] / sum);
        }
    }
    return axis;
}

}  // namespace

namespace {

std::vector<double> sampledGaussian(double sigma, int radius) {
    std::vector<double> w(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int k = -radius; k <= radius; ++k) {
        w[std::size_t(k + radius)] = std::exp(-double(k) * double(k) / (2.0 * sigma * sigma));
        sum += w[std::size_t(k + radius)];
    }
    for (double& v : w) v /= sum;
    return w;
}

double tapVariance(const std::vector<double>& w) {
    const int radius = int(w.size() / 2);
    double variance = 0;
    for (int k = -radius; k <= radius; ++k) variance += double(k) * double(k) * w[std::size_t(k + radius)];
    return variance;
}

}  // namespace

// `out` and `in` must not overlap, as __restrict promises. It adds to what `out` holds, so a fresh
// sum needs a cleared row.
FILM_VECTOR_CLONES void accumulateScaled(float* __restrict out, const float* __restrict in, float weight,
                                         std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] += weight * in[i];
}

namespace {

// Four taps per sweep, added one after another as four accumulateScaled calls would: the same
// roundings in the same order, a third of the loads and stores of `out`.
FILM_VECTOR_CLONES void accumulateScaled4(float* __restrict out, const float* __restrict a,
                                          const float* __restrict b, const float* __restrict c,
                                          const float* __restrict d, const float* __restrict w, std::size_t n) {
    const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    for (std::size_t i = 0; i < n; ++i) out[i] = (((out[i] + w0 * a[i]) + w1 * b[i]) + w2 * c[i]) + w3 * d[i];
}

}  // namespace

void accumulateTaps(float* out, const float* const* inputs, const float* weights, std::size_t count, std::size_t n) {
    std::size_t t = 0;
    for (; t + 4 <= count; t += 4)
        accumulateScaled4(out, inputs[t], inputs[t + 1], inputs[t + 2], inputs[t + 3], weights + t, n);
    for (; t < count; ++t) accumulateScaled(out, inputs[t], weights[t], n);
}

std::vector<float> gaussianTaps(double sigma) {
    // No taps means the blur is the identity. The negated test also catches NaN and the −1 that
    // applyHalation passes for a blur it doesn't use.
    if (!(sigma >= kSmallestSigma) || !std::isfinite(sigma)) return {};
    // A σ of 0.6 gives ceil(2.4) = 3, so 7 taps; the count is odd, with the pixel itself in the
    // middle.
    const int radius = std::max(1, int(std::ceil(kTruncation * sigma)));
    // Sampling a Gaussian on integer taps loses variance below about 1 px (0.6 px comes out
    // 2 % narrow), so the sampling width is solved for so that the taps' own variance is σ².
    // Bisection: the taps' variance grows monotonically with the sampling width.
    const double target = sigma * sigma;
    double low = 1e-3, high = 2.0 * sigma + 1.0;
    for (int i = 0; i < 60; ++i) {
        // Too little variance raises `low`, otherwise `high` comes down. Sixty halvings shrink the
        // bracket far below float precision, so no exit test is needed.
        const double mid = 0.5 * (low + high);
        (tapVariance(sampledGaussian(mid, radius)) < target ? low : high) = mid;
    }
    const std::vector<double> w = sampledGaussian(0.5 * (low + high), radius);
    return std::vector<float>(w.begin(), w.end());
}

namespace {

// Above this σ the FIR (about 8σ taps per pass) gives way to a cascade of box filters, whose
// cost does not grow with σ. Four boxes approximate the Gaussian closely; their odd widths are
// chosen so the variances (w² − 1)/12 add up to σ² as nearly as whole widths allow (within
// about 1 % at the threshold, less above).
constexpr double kBoxCascadeSigma = 24.0;
constexpr int kBoxes = 4;
constexpr int kStripColumns = 256;

// Mixes two neighbouring odd widths. For σ = 30 the ideal is sqrt(2701) ≈ 51.97, so `low` is 51
// and lowCount rounds 2.08 to 2: two boxes of 51 and two of 53, half widths 25, 25, 26, 26. Their
// variances add up to 901.3 against a target of 900.
std::array<int, kBoxes> boxHalfWidths(double sigma) {
    const double ideal = std::sqrt(12.0 * sigma * sigma / kBoxes + 1.0);
    int low = int(std::floor(ideal));
    // An odd width keeps the box centred on its sample; an even one would shift the image by half
    // a pixel.
    if (low % 2 == 0) --low;
    const double lowCount =
        std::round((12.0 * sigma * sigma - kBoxes * double(low) * low - 4.0 * kBoxes * low - 3.0 * kBoxes) /
                   (-4.0 * low - 4.0));
    std::array<int, kBoxes> halves{};
    for (int i = 0; i < kBoxes; ++i) halves[std::size_t(i)] = ((i < lowCount ? low : low + 2) - 1) / 2;
    return halves;
}

// A running mean over 2·half + 1 samples with clamped indices, summed in double; `at(i)` reads
// sample i of a line of n, `put(i, v)` writes the mean at i.
template <typename At, typename Put>
void boxLine(int n, int half, At&& at, Put&& put) {
    // `at` must not see what `put` wrote: the sum later subtracts samples from behind i, and a
    // changed one would leave a lasting error. The callers therefore read and write different
    // buffers.
    auto clamped = [&](int i) { return double(at(std::clamp(i, 0, n - 1))); };
    double sum = 0;
    for (int k = -half; k <= half; ++k) sum += clamped(k);
    const double scale = 1.0 / double(2 * half + 1);
    for (int i = 0; i < n; ++i) {
        put(i, float(sum * scale));
        // Slides the window by one sample. For 1, 2, 3 with half 1 the first sum is 1 + 1 + 2 = 4;
        // then 3 enters and the repeated 1 leaves, giving 6 and a mean of 2.
        sum += clamped(i + half + 1) - clamped(i - half);
    }
}

PlaneF boxCascade(const PlaneF& source, double sigma) {
    const int width = source.width(), height = source.height();
    const std::array<int, kBoxes> halves = boxHalfWidths(sigma);
    PlaneF a = PlaneF::uninitialized(width, height), b = PlaneF::uninitialized(width, height);
    parallelRows(height, [&](int y0, int y1) {
        std::vector<float> line(static_cast<std::size_t>(width)), next(line.size());
        for (int y = y0; y < y1; ++y) {
            std::copy_n(source.row(y), width, line.begin());
            for (int half : halves) {
                boxLine(width, half, [&](int i) { return line[std::size_t(i)]; },
                        [&](int i, float v) { next[std::size_t(i)] = v; });
                line.swap(next);
            }
            std::copy_n(line.begin(), width, a.row(y));
        }
    });
    // Down the columns in strips, each task owning whole columns.
    const int strips = (width + kStripColumns - 1) / kStripColumns;
    // Each box must finish over the whole plane before the next starts, and parallel_for returns
    // only then. After the swap `a` holds the newest result, which is why it is returned.
    for (int half : halves) {
        tbb::parallel_for(0, strips, [&](int strip) {
            const int x0 = strip * kStripColumns, x1 = std::min(width, x0 + kStripColumns);
            for (int x = x0; x < x1; ++x)
                boxLine(height, half, [&](int i) { return a.at(x, i); }, [&](int i, float v) { b.at(x, i) = v; });
        });
        std::swap(a, b);
    }
    return a;
}

}  // namespace

// An infinite σ is turned away here and then gets no taps, so it ends as no blur.
bool blurNeedsBoxes(double sigma) { return sigma > kBoxCascadeSigma && std::isfinite(sigma); }

void convolveRowWith(const float* padded, int width, const std::vector<float>& taps, float* out) {
    convolveRow(padded, width, taps, out);
}

// Needs at least one tap and a non-empty plane. With no taps the rows would come out as zeros, not
// as a copy, so callers test for that first.
PlaneF blurAcross(const PlaneF& source, const std::vector<float>& taps) {
    const int width = source.width();
    const int radius = int(taps.size() / 2);
    PlaneF across = PlaneF::uninitialized(width, source.height());
    parallelRows(source.height(), [&](int y0, int y1) {
        std::vector<float> padded(std::size_t(width + 2 * radius));
        for (int y = y0; y < y1; ++y) {
            const float* in = source.row(y);
            std::fill_n(padded.begin(), radius, in[0]);
            std::copy_n(in, width, padded.begin() + radius);
            std::fill_n(padded.begin() + radius + width, radius, in[width - 1]);
            convolveRow(padded.data(), width, taps, across.row(y));
        }
    });
    return across;
}

void blurDownAt(const PlaneF& across, const std::vector<float>& taps, int y, float* out) {
    const int width = across.width(), height = across.height();
    const int radius = int(taps.size() / 2);
    std::fill_n(out, width, 0.0f);
    std::vector<const float*> rows(taps.size());
    for (int k = -radius; k <= radius; ++k) rows[std::size_t(k + radius)] = across.row(std::clamp(y + k, 0, height - 1));
    accumulateTaps(out, rows.data(), taps.data(), taps.size(), std::size_t(width));
}

void blurDownRows(const PlaneF& across, const std::vector<float>& taps, int y0, int y1, float* out) {
    constexpr int kStrip = 512;  // columns: 2 KB of each row the taps reach
    const int width = across.width(), height = across.height();
    const int radius = int(taps.size() / 2);
    std::vector<const float*> rows(taps.size());
    for (int x0 = 0; x0 < width; x0 += kStrip) {
        const std::size_t n = std::size_t(std::min(kStrip, width - x0));
        for (int y = y0; y < y1; ++y) {
            float* o = out + std::size_t(y - y0) * std::size_t(width) + std::size_t(x0);
            std::fill_n(o, n, 0.0f);
            for (int k = -radius; k <= radius; ++k)
                rows[std::size_t(k + radius)] = across.row(std::clamp(y + k, 0, height - 1)) + x0;
            accumulateTaps(o, rows.data(), taps.data(), taps.size(), n);
        }
    }
}

PlaneF gaussianBlurPlane(const PlaneF& source, double sigma) {
    if (source.empty()) return source;
    if (blurNeedsBoxes(sigma)) return boxCascade(source, sigma);
    const std::vector<float> taps = gaussianTaps(sigma);
    if (taps.empty()) return source;
    const PlaneF across = blurAcross(source, taps);
    PlaneF out = PlaneF::uninitialized(source.width(), source.height());
    parallelRows(source.height(), [&](int y0, int y1) { blurDownRows(across, taps, y0, y1, out.row(y0)); }, 8);
    return out;
}

namespace {

// rowAt(y, scratch) gives input row y, in the source or made in `scratch` (inWidth·4 floats);
// sink(y) gives the place for output row y, sink(y, row) takes it once it is done.
template <typename RowAt, typename Sink>
void resizeRows(int inWidth, int inHeight, RowAt&& rowAt, int outWidth, int outHeight, Sink&& sink) {
    const ResampleAxis ax = resampleAxis(inWidth, outWidth);
    const ResampleAxis ay = resampleAxis(inHeight, outHeight);

    ImageF across = ImageF::uninitialized(outWidth, inHeight);
    parallelRows(inHeight, [&](int y0, int y1) {
        std::vector<float> scratch;
        for (int y = y0; y < y1; ++y) {
            const float* in = rowAt(y, scratch);
            float* o = across.row(y);
            for (int x = 0; x < outWidth; ++x, o += 4) {
                const std::size_t base = std::size_t(x) * std::size_t(ax.taps);
                float acc[4] = {0, 0, 0, 0};
                for (int t = 0; t < ax.taps; ++t) {
                    const float w = ax.weight[base + std::size_t(t)];
                    const float* p = in + std::size_t(ax.index[base + std::size_t(t)]) * 4;
                    for (int c = 0; c < 4; ++c) acc[c] += w * p[c];
                }
                std::memcpy(o, acc, sizeof acc);
            }
        }
    });

    const std::size_t rowFloats = std::size_t(outWidth) * 4;
    parallelRows(outHeight, [&](int y0, int y1) {
        std::vector<const float*> rows(std::size_t(ay.taps));
        std::vector<float> scratch;
        for (int y = y0; y < y1; ++y) {
            float* o = sink(y, scratch);
            std::fill_n(o, rowFloats, 0.0f);
            const std::size_t base = std::size_t(y) * std::size_t(ay.taps);
            for (int t = 0; t < ay.taps; ++t) rows[std::size_t(t)] = across.row(ay.index[base + std::size_t(t)]);
            accumulateTaps(o, rows.data(), ay.weight.data() + base, std::size_t(ay.taps), rowFloats);
            sink(y, o);
        }
    });
}

// Output rows into a whole image.
struct ImageSink {
    ImageF& out;
    float* operator()(int y, std::vector<float>&) { return out.row(y); }
    void operator()(int, const float*) {}
};

// Output rows handed on as they are done, from a per-task scratch row.
struct RowSink {
    const std::function<void(int, const float*)>& take;
    std::size_t rowFloats;
    float* operator()(int, std::vector<float>& scratch) {
        scratch.resize(rowFloats);
        return scratch.data();
    }
    void operator()(int y, const float* row) { take(y, row); }
};

}  // namespace

ImageF resizeLanczos3(const ImageF& source, int outWidth, int outHeight) {
    FILM_REQUIRE(outWidth >= 1 && outHeight >= 1 && !source.empty(), "resampling needs non-empty sizes");
    ImageF out = ImageF::uninitialized(outWidth, outHeight);
    resizeRows(
        source.width(), source.height(), [&](int y, std::vector<float>&) { return source.row(y); }, outWidth,
        outHeight, ImageSink{out});
    return out;
}

void resizeLanczos3Rows(int inWidth, int inHeight, const std::function<void(int, float*)>& row, int outWidth,
                        int outHeight, const std::function<void(int, const float*)>& take) {
    FILM_REQUIRE(outWidth >= 1 && outHeight >= 1 && inWidth >= 1 && inHeight >= 1,
                 "resampling needs non-empty sizes");
    resizeRows(
        inWidth, inHeight,
        [&](int y, std::vector<float>& scratch) {
            scratch.resize(std::size_t(inWidth) * 4);
            row(y, scratch.data());
            return static_cast<const float*>(scratch.data());
        },
        outWidth, outHeight, RowSink{take, std::size_t(outWidth) * 4});
}

float srgbEncode(float linear) {
    if (linear <= 0.0031308f) return 12.92f * linear;
    return 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

void encodeSRGB8Row(const float* rgba, int width, std::uint8_t* out) {
    for (int x = 0; x < width; ++x, rgba += 4, out += 4) {
        // Clamping comes first because converting an out-of-range float to an integer is
        // undefined. Adding 0.5 before the cut rounds to nearest: linear 0.5 encodes to about
        // 0.7354, and 187.52 + 0.5 gives 188.
        for (int c = 0; c < 3; ++c) out[c] = std::uint8_t(srgbEncode(clampUnit(rgba[c])) * 255.0f + 0.5f);
        out[3] = std::uint8_t(clampUnit(rgba[3]) * 255.0f + 0.5f);
    }
}

void encodeSRGB16Row(const float* rgba, int width, std::uint16_t* out) {
    for (int x = 0; x < width; ++x, rgba += 4, out += 4) {
        for (int c = 0; c < 3; ++c) out[c] = std::uint16_t(srgbEncode(clampUnit(rgba[c])) * 65535.0f + 0.5f);
        // Alpha is scaled and rounded in the same way but skips the sRGB curve.
        out[3] = std::uint16_t(clampUnit(rgba[3]) * 65535.0f + 0.5f);
    }
}

void encodeSRGB8(const ImageF& image, std::uint8_t* out, std::ptrdiff_t stride) {
    parallelRows(image.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) encodeSRGB8Row(image.row(y), image.width(), out + stride * y);
    });
}

}  // namespace kerravine
