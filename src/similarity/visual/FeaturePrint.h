// FeaturePrint: our own image descriptor for visual similarity, and its distance.
//
//   FeaturePrintPtr p = FeaturePrint::fromImage(upright);   // any size, sRGB
//   float d = featureDistance(*p, *q);                       // calibrated, a metric
//
// The print is computed from the upright sRGB image scaled to 384 px on its longer side,
// in Oklab. Three blocks, each normalised and weighted so the distance is plain Euclidean:
//   G  gradient orientations of lightness at two scales, 8 unsigned bins, pyramid of
//      1x1 + 2x2 + 4x4 cells (bilinear in angle and space), magnitudes clipped at their
//      95th percentile, each level Hellinger-normalised;
//   H  soft colour histograms: global L (8) and a/b (8x8 over +-0.3), and per quadrant
//      L (4) and a/b (4x4), each Hellinger-normalised;
//   C  colour layout: 4x4 cells of mean (L, 2a, 2b), not normalised, so brightness counts.
// The raw Euclidean distance goes through a concave, non-decreasing map f with f(0) = 0,
// fitted so that 0.30 / 0.55 / 0.70 mean same shot / same moment reframed / same scene.
// Such a map keeps the distance a metric, which the metric indexes rely on.
//
// Any change of the descriptor or of the calibration bumps kFeaturePrintRevision, so old
// cached prints are recomputed. Prints are immutable and shared between threads.
#pragma once

#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kerravine {

inline constexpr int64_t kFeaturePrintRevision = 1;

// Longer side of the working image.
inline constexpr int kFeatureWorkingSize = 384;

class FeaturePrint;
using FeaturePrintPtr = std::shared_ptr<const FeaturePrint>;

class FeaturePrint {
public:
    explicit FeaturePrint(std::vector<float> values) : values_(std::move(values)) {}

    // The print of an upright sRGB image; alpha is composited over white. A null image
    // gives an empty print (which isValid() refuses).
    static FeaturePrintPtr fromImage(const QImage& image);

    std::span<const float> values() const { return values_; }
    // Every value finite and the norm above zero: only such prints are ever compared.
    bool isValid() const;

private:
    std::vector<float> values_;
};

// Euclidean distance of the stored vectors, summed in 8 fixed lanes so d(a, b) is
// bit-identical to d(b, a) whatever the compiler does. Prints must be of equal size.
float rawFeatureDistance(const FeaturePrint& a, const FeaturePrint& b);

// rawFeatureDistance(a, b) > limit, exactly, but mostly decided on a leading part: the same
// lane sums are checked every kExceedsStride values and can only grow, so a partial total
// whose root already passes the limit settles it. Otherwise the full sum decides, which is
// the distance's own. Never true for a pair at or within the limit.
inline constexpr size_t kExceedsStride = 64;
bool rawDistanceExceeds(const FeaturePrint& a, const FeaturePrint& b, float limit);
// The same over the values themselves, for callers that keep them at hand.
bool rawDistanceExceeds(std::span<const float> x, std::span<const float> y, float limit);

// The calibration map: through (0, 0) and the knots below, then the last slope, capped.
struct CalibrationKnot {
    float raw;
    float calibrated;
};
// Fitted by kerravine-visual-calibrate on the fit split of the wallpaper corpus: each
// knot is the largest raw distance within its level's false-match budget (1e-5, 1e-4,
// 5e-4 per pair), earlier knots then tightened until the map is concave.
inline constexpr std::array<CalibrationKnot, 3> kCalibrationKnots = {{
    {0.1430f, 0.30f},  // strict
    {0.2630f, 0.55f},  // balanced
    {0.3380f, 0.70f},  // loose
}};
inline constexpr float kCalibratedCap = 2.0f;
float calibratedDistance(float raw);
// A raw distance beyond which the calibrated distance exceeds `radius`: every raw x with
// calibratedDistance(x) <= radius is <= this (with room for rounding). +infinity when the
// radius reaches the cap or is NaN.
float rawRadiusBound(float radius);

// calibratedDistance(rawFeatureDistance(a, b)).
float featureDistance(const FeaturePrint& a, const FeaturePrint& b);

}  // namespace kerravine
