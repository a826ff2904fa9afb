/*
 * Turns an image into a fixed-length vector and compares two such vectors. fromImage() scales the
 * picture once and feeds that working image to two branches: local descriptors that are aggregated
 * and projected, and a colour histogram appended after them. The featureprint functions expose the
 * same steps to training, so a change in one of them makes the learned data stop fitting. On the
 * comparing side, the full distance and the early-exit test must add their terms in one identical
 * order, and calibratedDistance() and rawRadiusBound() are inverses over the same knots, to be
 * changed together.
 */
#include "similarity/visual/FeaturePrint.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kerravine {

namespace {

// The grids of the descriptors: on the working image, and on its half for coarser
// structure (a SIFT size covers about 5 sizes square).
constexpr std::array<opencv::LocalGrid, 1> kFineGrids = {{{7, 4.5f}}};
constexpr std::array<opencv::LocalGrid, 1> kCoarseGrids = {{{5, 4.5f}}};

// The chroma histogram's weight against the structure block's.
constexpr float kChromaWeight = 1.2f;

// Mean gradient (grey levels per pixel) at which a window counts half.
constexpr float kFlatContrast = 2.0f;

// Walks the knots from (0, 0) and fails if a knot does not advance on both axes or if a segment is
// steeper than the one before. The present slopes are about 0.9756, 0.9754 and 0.9248. Falling
// slopes through the origin give f(a + b) <= f(a) + f(b), which is what carries the triangle
// inequality over to calibrated distances.
constexpr bool knotsAreConcave() {
    float x = 0, y = 0, slope = 1e30f;
    for (const CalibrationKnot& k : kCalibrationKnots) {
        if (k.raw <= x || k.calibrated <= y) return false;
        const float s = (k.calibrated - y) / (k.raw - x);
        if (s > slope) return false;
        slope = s;
        x = k.raw;
        y = k.calibrated;
    }
    return true;
}
static_assert(knotsAreConcave(), "the calibration map must be concave and increasing to keep a metric");

// Opaque RGB32, alpha laid over white, scaled so the longer side is the working size.
QImage workingImage(const QImage& image) {
    QImage rgb;
    if (image.hasAlphaChannel()) {
        rgb = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < rgb.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(rgb.scanLine(y));
            for (int x = 0; x < rgb.width(); ++x) {
                const int al = qAlpha(row[x]);
                // Integer blend with rounding: opaque pixels keep their value, fully transparent
                // ones become 255, and black at alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127.
                auto over = [al](int c) { return (c * al + 255 * (255 - al) + 127) / 255; };
                row[x] = qRgb(over(qRed(row[x])), over(qGreen(row[x])), over(qBlue(row[x])));
            }
        }
        rgb = rgb.convertToFormat(QImage::Format_RGB32);
    } else {
        rgb = image.convertToFormat(QImage::Format_RGB32);
    }
    const int longer = std::max(rgb.width(), rgb.height());
    // Small images are enlarged as well, so the descriptor windows cover a comparable share of
    // each picture: 4000 x 3000 becomes 256 x 192, and 100 x 50 becomes 256 x 128. The floor of 1
    // below keeps very thin images from rounding to an empty side. The image must not be null, or
    // the longer side would be 0.
    const double scale = double(kFeatureWorkingSize) / longer;
    const int w = std::max(1, int(std::lround(rgb.width() * scale)));
    const int h = std::max(1, int(std::lround(rgb.height() * scale)));
    if (w == rgb.width() && h == rgb.height()) return rgb;
    return rgb.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The sRGB decoding curve for the 256 possible channel values, built on first use. Looking it up
// avoids a pow() for three channels of each pixel.
const std::array<float, 256>& linearTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t[size_t(i)] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

// Soft 8 x 8 histogram of the Oklab a/b of the pixels (over +-0.3), as the square roots of
// its L1-normalised counts (unit length: distances are Hellinger distances). It tells
// apart pictures of one design in other colours, which the grey descriptors cannot;
// lightness is left out, so exposure counts little.
constexpr int kAbBins = 8;
static_assert(kFeaturePrintSize == kFeaturePrintShape.printDims + kAbBins * kAbBins);
constexpr float kAbRange = 0.3f;
void chromaHistogram(const QImage& rgb, float weight, std::vector<float>& out) {
    const auto& lin = linearTable();
    std::array<double, kAbBins * kAbBins> h{};
    // Maps a chroma value to a position measured in bin centres, clamped to 0..7. Neutral grey (0)
    // lands at 0.5 * 8 - 0.5 = 3.5 on both axes, so it is split evenly over four cells instead of
    // jumping between bins with slight noise.
    auto pos = [](float v) { return std::clamp((v + kAbRange) / (2 * kAbRange) * kAbBins - 0.5f, 0.0f, float(kAbBins - 1)); };
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const float r = lin[size_t(qRed(row[x]))], g = lin[size_t(qGreen(row[x]))], b = lin[size_t(qBlue(row[x]))];
            const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
            const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
            const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
            // Dark pixels, whose chroma is mostly noise, count by their lightness.
            const float w = std::max(0.0f, 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s);
            const float ta = pos(1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s);
            const float tb = pos(0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s);
            // The lower bin stops at 6 so that its upper neighbour exists. A position of exactly 7
            // gives bin 6 with fraction 1, which puts the whole weight in bin 7.
            const int a0 = std::min(int(ta), kAbBins - 2), b0 = std::min(int(tb), kAbBins - 2);
            const float fa = ta - float(a0), fb = tb - float(b0);
            h[size_t(a0 * kAbBins + b0)] += w * (1 - fa) * (1 - fb);
            h[size_t(a0 * kAbBins + b0 + 1)] += w * (1 - fa) * fb;
            h[size_t((a0 + 1) * kAbBins + b0)] += w * fa * (1 - fb);
            h[size_t((a0 + 1) * kAbBins + b0 + 1)] += w * fa * fb;
        }
    }
    double sum = 0;
    for (double v : h) sum += v;
    // The squares of the roots add up to 1, so the block's length is `weight`. An entirely black
    // image has no weight to share out and yields 64 zeros, which keeps the print's size fixed.
    for (double v : h) out.push_back(sum > 0 ? float(std::sqrt(v / sum)) * weight : 0.0f);
}

// Rec.601 luma, 8 bits.
QImage grey(const QImage& rgb) {
    QImage out(rgb.width(), rgb.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* o = out.scanLine(y);
        // The weights add up to 256, so the shift divides exactly and white stays 255; the 128
        // rounds to nearest.
        for (int x = 0; x < rgb.width(); ++x) o[x] = uchar((77 * qRed(in[x]) + 150 * qGreen(in[x]) + 29 * qBlue(in[x]) + 128) >> 8);
    }
    return out;
}

// Rows and contrasts are parallel arrays, so both grow together, or aggregate() would weight a
// descriptor by another window's contrast. Both sets must have the same number of columns.
void append(opencv::LocalDescriptors& to, const opencv::LocalDescriptors& more) {
    to.rows.rows += more.rows.rows;
    to.rows.data.insert(to.rows.data.end(), more.rows.data.begin(), more.rows.data.end());
    to.contrast.insert(to.contrast.end(), more.contrast.begin(), more.contrast.end());
}

void normalise(std::span<float> v) {
    double sum = 0;
    for (float x : v) sum += double(x) * double(x);
    // A zero vector, such as the block of a centre that attracted no descriptor, stays zero
    // instead of being divided by 0. Written this way round, the test also stops on a NaN sum.
    if (!(sum > 0)) return;
    const float inv = float(1.0 / std::sqrt(sum));
    for (float& x : v) x *= inv;
}

}  // namespace

namespace featureprint {

// Summed output-wise over the input's values, which the compiler vectorises: far faster
// than a reference BLAS at these sizes, and the same on every machine.
opencv::Rows project(const opencv::Rows& x, std::span<const float> mean, const opencv::Rows& basis) {
    const int in = x.cols, out = basis.rows;
    if (int(mean.size()) != in || basis.cols != in) throw std::invalid_argument("projection of another size");
    // Laying the basis out by input puts the coefficients that one input value contributes to side
    // by side, so the inner loop below reads and writes consecutive floats.
    std::vector<float> transposed(size_t(in) * size_t(out));
    for (int o = 0; o < out; ++o)
        for (int c = 0; c < in; ++c) transposed[size_t(c) * size_t(out) + size_t(o)] = basis.row(o)[c];
    opencv::Rows y{x.rows, out, std::vector<float>(size_t(x.rows) * size_t(out), 0.0f)};
    for (int r = 0; r < x.rows; ++r) {
        const float* xr = x.row(r);
        float* yr = y.data.data() + size_t(r) * size_t(out);
        for (int c = 0; c < in; ++c) {
            const float v = xr[c] - mean[size_t(c)];
            const float* t = transposed.data() + size_t(c) * size_t(out);
            for (int o = 0; o < out; ++o) yr[o] += v * t[o];
        }
    }
    return y;
}

opencv::LocalDescriptors localDescriptors(const QImage& image) { return localDescriptorsOfWorking(workingImage(image)); }

// Needs 32-bit pixels, since grey() reads the rows as QRgb. A window on the half-size image spans
// twice as many working pixels, which is how the second pass sees coarser structure. The row
// stride is passed along because QImage pads its rows to 4 bytes.
opencv::LocalDescriptors localDescriptorsOfWorking(const QImage& working) {
    const QImage fine = grey(working);
    const QImage coarse = fine.scaled(std::max(1, fine.width() / 2), std::max(1, fine.height() / 2), Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation);
    opencv::LocalDescriptors out =
        opencv::denseRootSift(fine.constBits(), fine.width(), fine.height(), int(fine.bytesPerLine()), kFineGrids);
    append(out, opencv::denseRootSift(coarse.constBits(), coarse.width(), coarse.height(), int(coarse.bytesPerLine()),
                                      kCoarseGrids));
    return out;
}

// Assigns each projected descriptor to its nearest centre, the lower index on a tie, and adds its
// weighted offset from that centre to the centre's block. Without descriptors the result is a zero
// vector of full length, so callers can still project it.
std::vector<float> aggregate(const opencv::LocalDescriptors& descriptors, const FeaturePrintModel& model) {
    const int dims = model.shape.localDims, k = model.shape.clusters;
    std::vector<float> v(size_t(model.shape.aggregateDims()), 0.0f);
    if (descriptors.rows.rows == 0) return v;
    const opencv::Rows local = project(descriptors.rows, model.localMean, model.localBasis);
    for (int r = 0; r < local.rows; ++r) {
        const float* x = local.row(r);
        int best = 0;
        float bestD = std::numeric_limits<float>::infinity();
        for (int c = 0; c < k; ++c) {
            const float* m = model.centroids.row(c);
            float d = 0;
            for (int j = 0; j < dims; ++j) d += (x[j] - m[j]) * (x[j] - m[j]);
            if (d < bestD) {
                bestD = d;
                best = c;
            }
        }
        // Flat windows (sky, walls) give SIFT's noise at full length: they count less.
        const float c = descriptors.contrast[size_t(r)];
        // Rises smoothly from 0 towards 1 with contrast: 0 gives 0, 2 gives 4 / 8 = 0.5, and 6
        // gives 36 / 40 = 0.9.
        const float weight = c * c / (c * c + kFlatContrast * kFlatContrast);
        const float* m = model.centroids.row(best);
        float* acc = v.data() + size_t(best) * size_t(dims);
        for (int j = 0; j < dims; ++j) acc[j] += weight * (x[j] - m[j]);
    }
    // The signed root damps centres hit by many similar windows (0.09 becomes 0.3, -0.04 becomes
    // -0.2). It must come before the normalising, which would otherwise fix the lengths too early.
    // After both passes, n non-empty blocks each have length 1 / sqrt(n).
    for (float& x : v) x = std::copysign(std::sqrt(std::fabs(x)), x);
    for (int c = 0; c < k; ++c) normalise(std::span<float>(v).subspan(size_t(c) * size_t(dims), size_t(dims)));
    normalise(v);
    return v;
}

}  // namespace featureprint

FeaturePrintPtr FeaturePrint::fromImage(const QImage& image) { return fromImage(image, featurePrintModel()); }

FeaturePrintPtr FeaturePrint::fromImage(const QImage& image, const FeaturePrintModel& model) {
    if (image.isNull()) return std::make_shared<const FeaturePrint>(std::vector<float>{});
    const QImage working = workingImage(image);
    const std::vector<float> a = featureprint::aggregate(featureprint::localDescriptorsOfWorking(working), model);
    const opencv::Rows row{1, int(a.size()), a};
    std::vector<float> v = featureprint::project(row, model.imageMean, model.imageBasis).data;
    // Subtracting the mean and dropping axes changes the length, so the block is brought back to 1
    // before it is weighed against the chroma.
    normalise(v);
    // Both blocks have unit length; the whole print too.
    const float scale = 1.0f / std::sqrt(1.0f + kChromaWeight * kChromaWeight);
    for (float& x : v) x *= scale;
    const QImage half = working.scaled(std::max(1, working.width() / 2), std::max(1, working.height() / 2),
                                       Qt::IgnoreAspectRatio, Qt::FastTransformation);
    chromaHistogram(half, kChromaWeight * scale, v);
    return std::make_shared<const FeaturePrint>(std::move(v));
}

// An empty print has norm 0 and is refused here. Summing in double keeps the squares of large
// finite floats from overflowing.
bool FeaturePrint::isValid() const {
    double norm = 0;
    for (float v : values_) {
        if (!std::isfinite(v)) return false;
        norm += double(v) * double(v);
    }
    return norm > 0;
}

namespace {

// rawFeatureDistance's loop over values [begin, end): `begin` is a multiple of 8 and only
// the last call may end off the lane grid.
inline void accumulateLanes(const float* x, const float* y, size_t begin, size_t end, float* lanes) {
    size_t i = begin;
    for (; i + 8 <= end; i += 8) {
        for (size_t j = 0; j < 8; ++j) {
            const float t = x[i + j] - y[i + j];
            lanes[j] += t * t;
        }
    }
    // Leftover values go to lanes 0, 1, ... just as in rawFeatureDistance(), which keeps the two
    // sums bit-identical.
    for (size_t j = 0; i < end; ++i, ++j) {
        const float t = x[i] - y[i];
        lanes[j] += t * t;
    }
}

// Float addition depends on grouping, so this must pair the lanes exactly as rawFeatureDistance()
// does. Otherwise the early-exit test could disagree with the distance for pairs right at the
// limit.
inline float laneTotal(const float* lanes) {
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

}  // namespace

float rawFeatureDistance(const FeaturePrint& a, const FeaturePrint& b) {
    const std::span<const float> x = a.values(), y = b.values();
    if (x.size() != y.size()) throw std::logic_error("feature prints of different sizes");
    float lanes[8] = {};
    size_t i = 0;
    for (; i + 8 <= x.size(); i += 8) {
        for (size_t j = 0; j < 8; ++j) {
            const float t = x[i + j] - y[i + j];
            lanes[j] += t * t;
        }
    }
    for (size_t j = 0; i < x.size(); ++i, ++j) {
        const float t = x[i] - y[i];
        lanes[j] += t * t;
    }
    const float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    return std::sqrt(sum);
}

bool rawDistanceExceeds(const FeaturePrint& a, const FeaturePrint& b, float limit) {
    return rawDistanceExceeds(a.values(), b.values(), limit);
}

bool rawDistanceExceeds(std::span<const float> x, std::span<const float> y, float limit) {
    static_assert(kExceedsStride % 8 == 0, "checks must fall on the lane grid");
    if (x.size() != y.size()) throw std::logic_error("feature prints of different sizes");
    float lanes[8] = {};
    size_t i = 0;
    // Each lane only gains non-negative terms, in the distance's own order, and rounding is
    // monotone, so every partial total is <= the final one and so is its root.
    for (; i + kExceedsStride < x.size(); i += kExceedsStride) {
        accumulateLanes(x.data(), y.data(), i, i + kExceedsStride, lanes);
        if (std::sqrt(laneTotal(lanes)) > limit) return true;
    }
    accumulateLanes(x.data(), y.data(), i, x.size(), lanes);
    return std::sqrt(laneTotal(lanes)) > limit;
}

float calibratedDistance(float raw) {
    float x0 = 0, y0 = 0, slope = 0;
    for (const CalibrationKnot& k : kCalibrationKnots) {
        slope = (k.calibrated - y0) / (k.raw - x0);
        if (raw <= k.raw) return std::min(kCalibratedCap, y0 + (raw - x0) * slope);
        x0 = k.raw;
        y0 = k.calibrated;
    }
    return std::min(kCalibratedCap, y0 + (raw - x0) * slope);
}

// Inverts calibratedDistance() on the segment that holds `radius`, then widens the result
// slightly: 0.60 gives 0.5638 + 0.05 / 0.9248, about 0.6179. For a radius beyond the last knot the
// loop ends without a break, leaving that knot and the last slope to extrapolate from. At or above
// the cap no raw distance can be ruled out, hence infinity. A radius of 0 still gets the margin,
// so identical prints stay inside.
float rawRadiusBound(float radius) {
    if (!(radius < kCalibratedCap)) return std::numeric_limits<float>::infinity();
    if (radius <= 0) return 1e-5f;
    double x0 = 0, y0 = 0, slope = 0;
    for (const CalibrationKnot& k : kCalibrationKnots) {
        slope = (double(k.calibrated) - y0) / (double(k.raw) - x0);
        if (radius <= k.calibrated) break;
        x0 = k.raw;
        y0 = k.calibrated;
    }
    // The map is evaluated in float: a few ulps of the calibrated value, divided by the
    // slope, are far below this margin.
    const double x = x0 + (double(radius) - y0) / slope;
    return float(x + 1e-5 * (1.0 + x));
}

float featureDistance(const FeaturePrint& a, const FeaturePrint& b) {
    return calibratedDistance(rawFeatureDistance(a, b));
}

}  // namespace kerravine
