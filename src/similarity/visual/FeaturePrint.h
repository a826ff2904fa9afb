// FeaturePrint: our own image descriptor for visual similarity, and its distance.
//
//   FeaturePrintPtr p = FeaturePrint::fromImage(upright);   // any size, sRGB
//   float d = featureDistance(*p, *q);                       // calibrated, a metric
//
// The print is computed from the upright image scaled to 256 px on its longer side, in
// two blocks, S of unit length and C of length 1.2, the whole then of unit length:
//   S  local structure: dense SIFT (grids on the grey image and on its half, as RootSIFT,
//      windows weighted by their contrast) projected onto their leading principal
//      directions and aggregated over a learned codebook (VLAD: each centre's sum of
//      residuals, signed square roots, each centre's block normalised, then the whole),
//      then projected onto the leading principal axes of such aggregates (coordinates by
//      decreasing spread). Orderless, so a moved frame, a zoom or a new object changes
//      it only in part;
//   C  the chroma histogram (Oklab a/b, lightness-weighted), which tells one design in
//      other colours apart.
// The learned data (codebook and projections) is the revision's own file
// (FeaturePrintModel), trained by kerravine-visual-calibrate on the fit split only.
// The raw Euclidean distance goes through a concave, non-decreasing map f with f(0) = 0,
// fitted so that 0.30 / 0.55 / 0.70 mean same shot / same moment reframed / same scene.
// Such a map keeps the distance a metric, which the metric indexes rely on.
//
// Any change of the descriptor, its data or the calibration bumps kFeaturePrintRevision,
// so old cached prints are recomputed. Prints are immutable and shared between threads.
#pragma once

#include "similarity/visual/FeaturePrintModel.h"

#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kerravine {

inline constexpr int64_t kFeaturePrintRevision = 2;
// The dimensions of the revision's learned data.
inline constexpr FeaturePrintModelShape kFeaturePrintShape{48, 32, 128};
// Values per print: the projected structure, then the 8 x 8 chroma histogram.
inline constexpr int kFeaturePrintSize = kFeaturePrintShape.printDims + 64;

// Longer side of the working image.
inline constexpr int kFeatureWorkingSize = 256;

class FeaturePrint;
using FeaturePrintPtr = std::shared_ptr<const FeaturePrint>;

class FeaturePrint {
public:
    explicit FeaturePrint(std::vector<float> values) : values_(std::move(values)) {}

    // The print of an upright sRGB image; alpha is composited over white. A null image
    // gives an empty print (which isValid() refuses).
    // Uses featurePrintModel(), so throws FeaturePrintModelError when its file is unusable.
    static FeaturePrintPtr fromImage(const QImage& image);
    static FeaturePrintPtr fromImage(const QImage& image, const FeaturePrintModel& model);

    std::span<const float> values() const { return values_; }
    // Every value finite and the norm above zero: only such prints are ever compared.
    bool isValid() const;

private:
    std::vector<float> values_;
};

// The steps of fromImage, for training the model: the RootSIFT descriptors of the image's
// grids, and their aggregate (before the image projection) over a model's local data.
namespace featureprint {
opencv::LocalDescriptors localDescriptors(const QImage& image);
// The same of an image already at the working size (RGB32).
opencv::LocalDescriptors localDescriptorsOfWorking(const QImage& working);
std::vector<float> aggregate(const opencv::LocalDescriptors& descriptors, const FeaturePrintModel& model);
// y = (x - mean) B^T for every row x; B is out x cols.
opencv::Rows project(const opencv::Rows& x, std::span<const float> mean, const opencv::Rows& basis);
}  // namespace featureprint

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
    {0.3075f, 0.30f},  // strict
    {0.5638f, 0.55f},  // balanced
    {0.7260f, 0.70f},  // loose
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
