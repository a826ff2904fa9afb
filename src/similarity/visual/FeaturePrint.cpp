#include "similarity/visual/FeaturePrint.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace kerravine {

namespace {

// Block weights. The blocks are unit-scale, so these set how much each kind of change
// counts: structure (G), colour distribution (H) and where colour and light sit (C).
constexpr float kWeightGradients = 1.0f;
constexpr float kWeightHistograms = 0.8f;
constexpr float kWeightLayout = 0.8f;

constexpr int kOrientations = 8;
constexpr int kGridCells = 4;
constexpr double kGradientClip = 0.95;  // quantile of the magnitudes
constexpr float kAbRange = 0.3f;        // a/b histograms cover -0.3 .. 0.3

constexpr int kPyramidValues = (1 + 4 + 16) * kOrientations;  // 168 per scale
constexpr int kHistogramValues = 8 + 64 + 4 * (4 + 16);        // 152
constexpr int kLayoutValues = kGridCells * kGridCells * 3;      // 48
constexpr int kPrintSize = 2 * kPyramidValues + kHistogramValues + kLayoutValues;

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

struct Plane {
    int width = 0;
    int height = 0;
    std::vector<float> v;
    float at(int x, int y) const { return v[size_t(y) * size_t(width) + size_t(x)]; }
};

struct OklabImage {
    Plane L, a, b;
};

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

// Opaque RGB32, alpha laid over white, scaled so the longer side is the working size.
QImage workingImage(const QImage& image) {
    QImage rgb;
    if (image.hasAlphaChannel()) {
        rgb = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < rgb.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(rgb.scanLine(y));
            for (int x = 0; x < rgb.width(); ++x) {
                const int al = qAlpha(row[x]);
                auto over = [al](int c) { return (c * al + 255 * (255 - al) + 127) / 255; };
                row[x] = qRgb(over(qRed(row[x])), over(qGreen(row[x])), over(qBlue(row[x])));
            }
        }
        rgb = rgb.convertToFormat(QImage::Format_RGB32);
    } else {
        rgb = image.convertToFormat(QImage::Format_RGB32);
    }
    const int longer = std::max(rgb.width(), rgb.height());
    const double scale = double(kFeatureWorkingSize) / longer;
    const int w = std::max(1, int(std::lround(rgb.width() * scale)));
    const int h = std::max(1, int(std::lround(rgb.height() * scale)));
    if (w == rgb.width() && h == rgb.height()) return rgb;
    return rgb.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

OklabImage toOklab(const QImage& rgb) {
    const auto& lin = linearTable();
    OklabImage out;
    for (Plane* p : {&out.L, &out.a, &out.b}) {
        p->width = rgb.width();
        p->height = rgb.height();
        p->v.resize(size_t(rgb.width()) * size_t(rgb.height()));
    }
    size_t i = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x, ++i) {
            const float r = lin[size_t(qRed(row[x]))], g = lin[size_t(qGreen(row[x]))], b = lin[size_t(qBlue(row[x]))];
            const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
            const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
            const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
            out.L.v[i] = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
            out.a.v[i] = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
            out.b.v[i] = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
        }
    }
    return out;
}

Plane halve(const Plane& p) {
    Plane h;
    h.width = std::max(1, p.width / 2);
    h.height = std::max(1, p.height / 2);
    h.v.resize(size_t(h.width) * size_t(h.height));
    for (int y = 0; y < h.height; ++y) {
        const int y0 = std::min(2 * y, p.height - 1), y1 = std::min(2 * y + 1, p.height - 1);
        for (int x = 0; x < h.width; ++x) {
            const int x0 = std::min(2 * x, p.width - 1), x1 = std::min(2 * x + 1, p.width - 1);
            h.v[size_t(y) * size_t(h.width) + size_t(x)] =
                0.25f * ((p.at(x0, y0) + p.at(x1, y0)) + (p.at(x0, y1) + p.at(x1, y1)));
        }
    }
    return h;
}

// Position `t` on a scale of `n` bins split between two neighbours (clamped at the ends).
struct Soft {
    int lo, hi;
    float wHi;
};
// Called several times per pixel: keep it inlined.
[[gnu::always_inline]] inline Soft softBin(float t, int n) {
    t = std::clamp(t, 0.0f, float(n - 1));
    const int lo = std::min(int(t), n - 1);
    const int hi = std::min(lo + 1, n - 1);
    return {lo, hi, t - float(lo)};
}

// Square roots of the L1-normalised values: the Euclidean distance of two such vectors
// is the Hellinger distance of the histograms, and the vector has unit length.
void hellinger(std::span<double> h, float weight, std::vector<float>& out) {
    double sum = 0;
    for (double v : h) sum += v;
    for (double v : h) out.push_back(sum > 0 ? float(std::sqrt(v / sum)) * weight : 0.0f);
}

void orientationPyramid(const Plane& L, float weight, std::vector<float>& out) {
    const int w = L.width, h = L.height;
    std::vector<float> mag(size_t(w) * size_t(h)), ang(mag.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float gx = L.at(std::min(x + 1, w - 1), y) - L.at(std::max(x - 1, 0), y);
            const float gy = L.at(x, std::min(y + 1, h - 1)) - L.at(x, std::max(y - 1, 0));
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            mag[i] = std::sqrt(gx * gx + gy * gy);
            float a = std::atan2(gy, gx);
            if (a < 0) a += std::numbers::pi_v<float>;
            ang[i] = a;
        }
    }
    std::vector<float> sorted = mag;
    const size_t q = std::min(sorted.size() - 1, size_t(double(sorted.size()) * kGradientClip));
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(q), sorted.end());
    const float clip = sorted[q];

    std::array<double, kGridCells * kGridCells * kOrientations> fine{};
    std::vector<Soft> columns(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) columns[size_t(x)] = softBin((float(x) + 0.5f) / float(w) * kGridCells - 0.5f, kGridCells);
    for (int y = 0; y < h; ++y) {
        const Soft cy = softBin((float(y) + 0.5f) / float(h) * kGridCells - 0.5f, kGridCells);
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const float m = std::min(mag[i], clip);
            if (!(m > 0)) continue;
            const Soft cx = columns[size_t(x)];
            const float t = ang[i] / std::numbers::pi_v<float> * kOrientations - 0.5f;
            const float fl = std::floor(t);
            const float fa = t - fl;
            const int o0 = (int(fl) % kOrientations + kOrientations) % kOrientations;
            const int o1 = (o0 + 1) % kOrientations;
            const int cellsY[2] = {cy.lo, cy.hi};
            const float wy[2] = {1 - cy.wHi, cy.wHi};
            const int cellsX[2] = {cx.lo, cx.hi};
            const float wx[2] = {1 - cx.wHi, cx.wHi};
            for (int j = 0; j < 2; ++j) {
                for (int k = 0; k < 2; ++k) {
                    const float ws = wy[j] * wx[k] * m;
                    if (ws == 0) continue;
                    double* cell = &fine[size_t((cellsY[j] * kGridCells + cellsX[k]) * kOrientations)];
                    cell[o0] += ws * (1 - fa);
                    cell[o1] += ws * fa;
                }
            }
        }
    }
    std::array<double, kOrientations> whole{};
    std::array<double, 4 * kOrientations> quarters{};
    for (int cy = 0; cy < kGridCells; ++cy) {
        for (int cx = 0; cx < kGridCells; ++cx) {
            const int quarter = (cy / 2) * 2 + cx / 2;
            for (int o = 0; o < kOrientations; ++o) {
                const double v = fine[size_t((cy * kGridCells + cx) * kOrientations + o)];
                whole[size_t(o)] += v;
                quarters[size_t(quarter * kOrientations + o)] += v;
            }
        }
    }
    hellinger(whole, weight, out);
    hellinger(quarters, weight, out);
    hellinger(fine, weight, out);
}

void colourHistograms(const OklabImage& lab, float weight, std::vector<float>& out) {
    const int w = lab.L.width, h = lab.L.height;
    std::array<double, 8> globalL{};
    std::array<double, 64> globalAb{};
    std::array<std::array<double, 4>, 4> quarterL{};
    std::array<std::array<double, 16>, 4> quarterAb{};
    auto abPos = [](float v, int n) { return (v + kAbRange) / (2 * kAbRange) * float(n) - 0.5f; };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const float L = lab.L.v[i], a = lab.a.v[i], b = lab.b.v[i];
            const int quarter = (2 * y >= h ? 2 : 0) + (2 * x >= w ? 1 : 0);

            const Soft l8 = softBin(L * 8 - 0.5f, 8);
            globalL[size_t(l8.lo)] += 1 - l8.wHi;
            globalL[size_t(l8.hi)] += l8.wHi;
            const Soft l4 = softBin(L * 4 - 0.5f, 4);
            quarterL[size_t(quarter)][size_t(l4.lo)] += 1 - l4.wHi;
            quarterL[size_t(quarter)][size_t(l4.hi)] += l4.wHi;

            const Soft a8 = softBin(abPos(a, 8), 8), b8 = softBin(abPos(b, 8), 8);
            globalAb[size_t(a8.lo * 8 + b8.lo)] += (1 - a8.wHi) * (1 - b8.wHi);
            globalAb[size_t(a8.lo * 8 + b8.hi)] += (1 - a8.wHi) * b8.wHi;
            globalAb[size_t(a8.hi * 8 + b8.lo)] += a8.wHi * (1 - b8.wHi);
            globalAb[size_t(a8.hi * 8 + b8.hi)] += a8.wHi * b8.wHi;
            const Soft a4 = softBin(abPos(a, 4), 4), b4 = softBin(abPos(b, 4), 4);
            auto& q = quarterAb[size_t(quarter)];
            q[size_t(a4.lo * 4 + b4.lo)] += (1 - a4.wHi) * (1 - b4.wHi);
            q[size_t(a4.lo * 4 + b4.hi)] += (1 - a4.wHi) * b4.wHi;
            q[size_t(a4.hi * 4 + b4.lo)] += a4.wHi * (1 - b4.wHi);
            q[size_t(a4.hi * 4 + b4.hi)] += a4.wHi * b4.wHi;
        }
    }
    hellinger(globalL, weight, out);
    hellinger(globalAb, weight, out);
    for (int q = 0; q < 4; ++q) {
        hellinger(quarterL[size_t(q)], weight, out);
        hellinger(quarterAb[size_t(q)], weight, out);
    }
}

void colourLayout(const OklabImage& lab, float weight, std::vector<float>& out) {
    const int w = lab.L.width, h = lab.L.height;
    std::array<double, kLayoutValues> sums{};
    std::array<double, kGridCells * kGridCells> counts{};
    for (int y = 0; y < h; ++y) {
        const int cy = std::min(kGridCells - 1, y * kGridCells / h);
        for (int x = 0; x < w; ++x) {
            const int cell = cy * kGridCells + std::min(kGridCells - 1, x * kGridCells / w);
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            sums[size_t(cell * 3)] += lab.L.v[i];
            sums[size_t(cell * 3 + 1)] += 2.0 * lab.a.v[i];
            sums[size_t(cell * 3 + 2)] += 2.0 * lab.b.v[i];
            counts[size_t(cell)] += 1;
        }
    }
    // Divided by 4 = sqrt(cells): the block's distance is the RMS colour difference.
    for (int cell = 0; cell < kGridCells * kGridCells; ++cell) {
        for (int c = 0; c < 3; ++c) {
            const double n = counts[size_t(cell)];
            out.push_back(n > 0 ? float(sums[size_t(cell * 3 + c)] / n / 4.0) * weight : 0.0f);
        }
    }
}

}  // namespace

FeaturePrintPtr FeaturePrint::fromImage(const QImage& image) {
    if (image.isNull()) return std::make_shared<const FeaturePrint>(std::vector<float>{});
    const OklabImage lab = toOklab(workingImage(image));
    std::vector<float> v;
    v.reserve(kPrintSize);
    // Six pyramid levels and ten histograms of unit length each: scale every block to
    // unit length before its weight.
    const float levelWeight = kWeightGradients / std::sqrt(6.0f);
    orientationPyramid(lab.L, levelWeight, v);
    orientationPyramid(halve(lab.L), levelWeight, v);
    colourHistograms(lab, kWeightHistograms / std::sqrt(10.0f), v);
    colourLayout(lab, kWeightLayout, v);
    return std::make_shared<const FeaturePrint>(std::move(v));
}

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
    for (size_t j = 0; i < end; ++i, ++j) {
        const float t = x[i] - y[i];
        lanes[j] += t * t;
    }
}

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
