#include "similarity/VisualFingerprint.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <numbers>
#include <vector>

namespace kerravine {

namespace {

using CosineTable = std::array<std::array<double, kCanvasSide>, 8>;

// cos(k (2n + 1) pi / 64), built once behind the thread-safe local static.
const CosineTable& cosine() {
    static const CosineTable table = [] {
        CosineTable t{};
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < kCanvasSide; ++n)
                t[k][n] = std::cos(k * (2.0 * n + 1.0) * std::numbers::pi * 0.015625);
        return t;
    }();
    return table;
}

constexpr double kInvSqrt2 = 0.7071067811865475;

struct LevelLimits {
    double aspect;  // |ln| of the aspect ratio
    int hash;
    double color;   // mean absolute difference of the 192 colour values
};

constexpr std::array<LevelLimits, 3> kLimits = {{
    {0.02, 4, 0.07},
    {0.04, 8, 0.12},
    {0.08, 12, 0.18},
}};

constexpr double kMinCorrelation = 0.9;

// Where the photo's cell (i, j) finds its counterpart in the anchor seen under `o`.
constexpr std::pair<int, int> anchorCell(FingerprintOrientation o, int i, int j) {
    switch (o) {
    case FingerprintOrientation::identity:
        return {i, j};
    case FingerprintOrientation::rotate90:
        return {7 - j, i};
    case FingerprintOrientation::rotate180:
        return {7 - i, 7 - j};
    case FingerprintOrientation::rotate270:
        return {j, 7 - i};
    case FingerprintOrientation::mirrorHorizontal:
        return {i, 7 - j};
    case FingerprintOrientation::mirrorVertical:
        return {7 - i, j};
    case FingerprintOrientation::transpose:
        return {j, i};
    case FingerprintOrientation::transverse:
        return {7 - j, 7 - i};
    }
    return {i, j};
}

constexpr bool negated(FingerprintOrientation o, int u, int v) {
    switch (o) {
    case FingerprintOrientation::identity:
    case FingerprintOrientation::transpose:
        return false;
    case FingerprintOrientation::rotate90:
    case FingerprintOrientation::mirrorHorizontal:
        return (u & 1) != 0;
    case FingerprintOrientation::rotate270:
    case FingerprintOrientation::mirrorVertical:
        return (v & 1) != 0;
    case FingerprintOrientation::rotate180:
    case FingerprintOrientation::transverse:
        return ((u + v) & 1) != 0;
    }
    return false;
}

double cellLuma(const std::array<double, 192>& colors, int row, int col) {
    const size_t at = 3 * (8 * static_cast<size_t>(row) + static_cast<size_t>(col));
    return 0.299 * colors[at] + 0.587 * colors[at + 1] + 0.114 * colors[at + 2];
}

double colorDifference(const VisualFingerprint& photo, const VisualFingerprint& anchor, FingerprintOrientation o) {
    double sum = 0;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            const auto [ar, ac] = anchorCell(o, i, j);
            const size_t p = 3 * (8 * static_cast<size_t>(i) + static_cast<size_t>(j));
            const size_t a = 3 * (8 * static_cast<size_t>(ar) + static_cast<size_t>(ac));
            for (size_t c = 0; c < 3; ++c) sum += std::abs(photo.colors[p + c] - anchor.colors[a + c]);
        }
    }
    return sum / 192.0;
}

// Source-to-output coverage along one axis for an exact area-average resample.
struct Tap {
    int out;
    int src;
    double weight;  // share of the output pixel's footprint covered by this source pixel
};

std::vector<Tap> boxTaps(int srcSize) {
    std::vector<Tap> taps;
    const double scale = static_cast<double>(srcSize) / kCanvasSide;
    for (int o = 0; o < kCanvasSide; ++o) {
        const double lo = o * scale;
        const double hi = (o + 1) * scale;
        const int first = static_cast<int>(std::floor(lo));
        const int last = std::min(srcSize - 1, static_cast<int>(std::ceil(hi)) - 1);
        for (int s = first; s <= last; ++s) {
            const double cover = std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s));
            if (cover > 0) taps.push_back({o, s, cover / scale});
        }
    }
    return taps;
}

}  // namespace

std::array<uint64_t, kOrientationCount> orientationHashes(const DctCoefficients& coefficients) {
    std::array<uint64_t, kOrientationCount> hashes{};
    for (int k = 0; k < kOrientationCount; ++k) {
        const auto o = static_cast<FingerprintOrientation>(k);
        const bool transposes = swapsSides(o);
        DctCoefficients list{};
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) {
                if (u == 0 && v == 0) continue;
                const int from = transposes ? 8 * u + v - 1 : 8 * v + u - 1;
                const double value = coefficients[static_cast<size_t>(from)];
                list[static_cast<size_t>(8 * v + u - 1)] = negated(o, u, v) ? -value : value;
            }
        }
        DctCoefficients sorted = list;
        std::nth_element(sorted.begin(), sorted.begin() + 31, sorted.end());
        const double median = sorted[31];
        uint64_t hash = 0;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] > median) hash |= uint64_t{1} << i;
        hashes[static_cast<size_t>(k)] = hash;
    }
    return hashes;
}

static std::array<double, kCanvasSide * kCanvasSide> lumaOf(const Canvas& canvas) {
    std::array<double, kCanvasSide * kCanvasSide> luma{};
    for (size_t i = 0; i < luma.size(); ++i) {
        const uint8_t* px = &canvas[4 * i];
        luma[i] = (0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]) / 255.0;
    }
    return luma;
}

static DctCoefficients dctOfLuma(const std::array<double, kCanvasSide * kCanvasSide>& luma) {
    const CosineTable& cos = cosine();
    std::array<std::array<double, 8>, kCanvasSide> rows{};
    for (int y = 0; y < kCanvasSide; ++y) {
        for (int k = 0; k < 8; ++k) {
            double sum = 0;
            for (int n = 0; n < kCanvasSide; ++n) sum += luma[static_cast<size_t>(y * kCanvasSide + n)] * cos[k][n];
            rows[y][k] = sum;
        }
    }
    DctCoefficients out{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            if (u == 0 && v == 0) continue;
            double sum = 0;
            for (int y = 0; y < kCanvasSide; ++y) sum += rows[y][u] * cos[v][y];
            if (u == 0) sum *= kInvSqrt2;
            if (v == 0) sum *= kInvSqrt2;
            out[static_cast<size_t>(8 * v + u - 1)] = sum;
        }
    }
    return out;
}

DctCoefficients dctCoefficients(const Canvas& canvas) { return dctOfLuma(lumaOf(canvas)); }

VisualFingerprint fingerprintFromCanvas(const Canvas& canvas, double aspect) {
    VisualFingerprint f;
    const auto luma = lumaOf(canvas);

    double sum = 0;
    for (double l : luma) sum += l;
    const double mean = sum / 1024.0;
    double squares = 0;
    for (double l : luma) squares += (l - mean) * (l - mean);
    f.deviation = std::sqrt(squares / 1024.0);

    f.orientationHashes = orientationHashes(dctOfLuma(luma));
    f.hash = f.orientationHashes[0];

    for (int y = 0; y < kCanvasSide; ++y) {
        for (int x = 0; x < kCanvasSide; ++x) {
            const size_t cell = 8 * static_cast<size_t>(y / 4) + static_cast<size_t>(x / 4);
            const uint8_t* px = &canvas[4 * static_cast<size_t>(y * kCanvasSide + x)];
            for (size_t c = 0; c < 3; ++c) f.colors[3 * cell + c] += px[c] / 4080.0;
        }
    }
    f.aspect = aspect;
    return f;
}

Canvas canvasFromImage(const QImage& image) {
    Canvas canvas;
    canvas.fill(0xFF);
    if (image.isNull()) return canvas;
    const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const std::vector<Tap> xTaps = boxTaps(src.width());
    const std::vector<Tap> yTaps = boxTaps(src.height());

    // Premultiplied sums, so compositing over white afterwards equals compositing first.
    std::array<std::array<double, 4>, kCanvasSide * kCanvasSide> acc{};
    std::array<std::array<double, 4>, kCanvasSide> row{};
    size_t yAt = 0;
    for (int y = 0; y < src.height(); ++y) {
        while (yAt < yTaps.size() && yTaps[yAt].src < y) ++yAt;
        if (yAt == yTaps.size() || yTaps[yAt].src != y) continue;
        for (auto& r : row) r.fill(0.0);
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (const Tap& t : xTaps) {
            const QRgb p = line[t.src];
            auto& r = row[static_cast<size_t>(t.out)];
            r[0] += t.weight * qRed(p);
            r[1] += t.weight * qGreen(p);
            r[2] += t.weight * qBlue(p);
            r[3] += t.weight * qAlpha(p);
        }
        for (size_t k = yAt; k < yTaps.size() && yTaps[k].src == y; ++k) {
            auto* out = &acc[static_cast<size_t>(yTaps[k].out * kCanvasSide)];
            for (size_t x = 0; x < kCanvasSide; ++x)
                for (size_t c = 0; c < 4; ++c) out[x][c] += yTaps[k].weight * row[x][c];
        }
    }
    for (size_t i = 0; i < acc.size(); ++i) {
        const double clear = 255.0 - acc[i][3];
        for (size_t c = 0; c < 3; ++c)
            canvas[4 * i + c] = static_cast<uint8_t>(std::clamp(std::lround(acc[i][c] + clear), 0L, 255L));
        canvas[4 * i + 3] = 0xFF;
    }
    return canvas;
}

VisualFingerprint fingerprintFromImage(const QImage& image) {
    assert(!image.isNull() && "a fingerprint needs pixels");
    return fingerprintFromCanvas(canvasFromImage(image), static_cast<double>(image.width()) / image.height());
}

std::optional<int> VisualFingerprint::matchDistance(const VisualFingerprint& anchor, SimilarityLevel level) const {
    if (deviation < kMinDeviation || anchor.deviation < kMinDeviation) return std::nullopt;
    const LevelLimits& limit = kLimits[static_cast<size_t>(levelIndex(level))];
    std::optional<int> best;
    for (int k = 0; k < kOrientationCount; ++k) {
        const auto o = static_cast<FingerprintOrientation>(k);
        const double reference = swapsSides(o) ? 1.0 / anchor.aspect : anchor.aspect;
        // Written so that a NaN ratio fails the gate.
        if (!(std::abs(std::log(aspect / reference)) <= limit.aspect)) continue;
        const int d = std::popcount(hash ^ anchor.orientationHashes[static_cast<size_t>(k)]);
        if (d > limit.hash) continue;
        if (best && d >= *best) continue;
        if (colorDifference(*this, anchor, o) > limit.color) continue;
        if (o != FingerprintOrientation::identity) {
            const auto r = structureCorrelation(anchor, o);
            if (!r || *r < kMinCorrelation) continue;
        }
        best = d;
    }
    return best;
}

std::optional<double> VisualFingerprint::structureCorrelation(const VisualFingerprint& anchor,
                                                              FingerprintOrientation o) const {
    double photoSum = 0, anchorSum = 0;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            photoSum += cellLuma(colors, i, j);
            anchorSum += cellLuma(anchor.colors, i, j);
        }
    }
    const double photoMean = photoSum * (1.0 / 64.0);
    const double anchorMean = anchorSum * (1.0 / 64.0);
    double aa = 0, bb = 0, ab = 0;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            const auto [ar, ac] = anchorCell(o, i, j);
            const double a = cellLuma(colors, i, j) - photoMean;
            const double b = cellLuma(anchor.colors, ar, ac) - anchorMean;
            aa += a * a;
            bb += b * b;
            ab += a * b;
        }
    }
    if (aa <= 1e-12 || bb <= 1e-12) return std::nullopt;
    return std::clamp(ab / std::sqrt(aa * bb), -1.0, 1.0);
}

}  // namespace kerravine
