// The calibration corpus of the feature print: real photos and fixed-seed variants of
// them in three classes of closeness, split by source photo into a fit and a held-out part.
//
//   same shot   re-encode, rescale, small exposure and white-balance change, small crop,
//               noise, slight rotation
//   same moment larger crop or shift, exposure, contrast and saturation, a moved patch
//   same scene  strong crop, strong grading or monochrome, occlusion
//
// Used by the calibration tool (which fits only on the fit part) and by the held-out test.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

namespace kerravine::calibration {

enum class VariantClass { sameShot, sameMoment, sameScene };
inline constexpr int kVariantClasses = 3;

struct Variant {
    VariantClass kind;
    QImage image;
};

// Sources are split by a hash of their name: about 60 % fit, 40 % held out.
bool inFitSplit(const QString& sourceName);

// Fixed-seed variants of one source image (seeded by the source name).
std::vector<Variant> makeVariants(const QImage& source, const QString& sourceName, int perClass);

// One variant of a class with parameters drawn from `seed`.
QImage makeVariant(const QImage& source, VariantClass kind, uint32_t seed);

}  // namespace kerravine::calibration
