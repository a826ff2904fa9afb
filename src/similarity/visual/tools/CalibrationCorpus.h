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

#include "similarity/visual/VisionSimilarityEngine.h"

#include <QImage>
#include <QString>

#include <QStringList>

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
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

// Where Debian's wallpaper packages put their pictures.
QStringList wallpaperRoots();

struct Source {
    QString name;  // the picture's name, which decides its split and seeds its variants
    QString path;
};
// One source per picture, in name order: packages that ship a picture at several sizes
// give its largest landscape file. Portrait pictures and screenshots are left out.
std::vector<Source> findSources(const QStringList& roots);

// Raw print distances measured on one split.
struct Measured {
    int sources = 0;                                    // with enough detail to print
    std::vector<float> positives[kVariantClasses];      // original to each of its variants
    std::vector<float> negatives;                       // every pair across two sources
    std::vector<std::tuple<float, QString, QString>> nearestNegatives;  // the closest few
};
// Prints every source of the split (the original at 1024 px and its variants) and
// measures the distances. Nothing of the other split is read.
Measured measure(const std::vector<Source>& sources, bool fitSplit, int perClass);

// Recall of the level's positives (same shot up to the level's class) and false matches
// among the negatives, at a radius on the calibrated scale.
struct LevelFigures {
    size_t hits = 0, positives = 0, falseMatches = 0, negatives = 0;
    double recall() const { return positives ? double(hits) / double(positives) : 0.0; }
    double falseMatchRate() const { return negatives ? double(falseMatches) / double(negatives) : 0.0; }
};
LevelFigures levelFigures(const Measured& m, int level, float radius);

inline constexpr const std::array<float, 3>& kLevelRadii = VisionSimilarityEngine::kRadius;

}  // namespace kerravine::calibration
