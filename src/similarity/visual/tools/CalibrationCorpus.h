// The calibration corpus of the feature print: real photos and fixed-seed variants of
// them in three classes of closeness, split by source photo into a fit and a held-out part.
//
//   same shot   re-encode, rescale, small exposure and white-balance change, small crop,
//               noise, slight rotation
//   same moment larger crop or shift, exposure, contrast and saturation, a moved patch
//   same scene  the next shots of a scene: pans of 10-30 % of the frame, zoom-ins of
//               1.2-1.6x with another exposure, a figure walked into a pan under another
//               white balance, a few degrees of turn
//
// The pictures are those of a committed list (package, path, size, SHA-256), so that other
// pictures on the machine never change the figures. Used by the calibration tool (which fits only on the fit part) and by the held-out test.
#pragma once

#include "similarity/visual/VisionSimilarityEngine.h"

#include <QImage>
#include <QString>

#include <QStringList>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>
#include <vector>

namespace kerravine::calibration {

enum class VariantClass { sameShot, sameMoment, sameScene };
inline constexpr int kVariantClasses = 3;

struct Variant {
    VariantClass kind;
    QImage image;
    QImage reference;  // the earlier shot it is compared with; null: the source itself
};

// FNV-1a of the name's UTF-8: the hash that splits sources and seeds their variants.
uint32_t fnv1a(const QString& text);

// Sources are split by a hash of their name: about 60 % fit, 40 % held out.
bool inFitSplit(const QString& sourceName);

// Fixed-seed variants of one source image (seeded by the source name).
std::vector<Variant> makeVariants(const QImage& source, const QString& sourceName, int perClass);

// One variant of a class with parameters drawn from `seed`, with the shot it is compared with.
Variant makeVariantPair(const QImage& source, VariantClass kind, uint32_t seed);
// The variant alone (its reference is the source for same shot and same moment).
QImage makeVariant(const QImage& source, VariantClass kind, uint32_t seed);

struct Source {
    QString name;  // the picture's name, which decides its split and seeds its variants
    QString path;
};
// One source per picture, in name order: packages that ship a picture at several sizes
// give its largest landscape file. Portrait pictures and screenshots are left out.
std::vector<Source> pickPictures(const QStringList& files);
// The picture files (JPEG, PNG) under folders, for measuring pictures of one's own.
QStringList pictureFiles(const QStringList& roots);

// One picture of the committed corpus list.
struct PinnedPicture {
    QString name;     // as pickPictures names it
    QString package;  // the Debian package that ships it
    QString path;     // absolute
    qint64 size = 0;
    QString sha256;   // lower-case hex
};
// The packages the corpus is taken from; no other picture counts.
QStringList corpusPackages();
// The committed list, beside this tool's sources.
QString corpusListPath();
// Throws std::runtime_error naming the file and line of a malformed entry.
std::vector<PinnedPicture> readCorpusList(const QString& file);
void writeCorpusList(const QString& file, const std::vector<PinnedPicture>& pictures);
// What pickPictures chooses today from the packages' own files (dpkg's lists), with sizes
// and digests: the list to commit. Throws when a package is not installed.
std::vector<PinnedPicture> packagedPictures(const QStringList& packages);

struct Corpus {
    std::vector<Source> sources;  // present and unchanged, in list order
    QStringList missing;          // "path: reason", skipped
    QStringList changed;          // "name (path): what differs", must not be measured
};
// Checks each listed picture, found at `root` + its path ("/" is this machine): absent ones
// are skipped with the reason, ones of another size or digest are reported as changed.
Corpus loadCorpus(const std::vector<PinnedPicture>& pictures, const QString& root = QStringLiteral("/"));

// The source at 1024 px, as measured; null when it cannot be read or has too little detail.
QImage sourceImage(const Source& source);

// Raw print distances measured on one split.
struct Measured {
    int sources = 0;                                    // with enough detail to print
    std::vector<float> positives[kVariantClasses];      // original to each of its variants
    std::vector<float> negatives;                       // every pair across two sources
    std::vector<std::tuple<float, QString, QString>> nearestNegatives;  // the closest few
};
// Prints every source of the split (the original at 1024 px and its variants) and
// measures the distances. Nothing of the other split is read. `print` replaces
// FeaturePrint::fromImage (the calibration tool measures a model it has just trained).
using PrintFunction = std::function<FeaturePrintPtr(const QImage&)>;
Measured measure(const std::vector<Source>& sources, bool fitSplit, int perClass, const PrintFunction& print = {});

// Recall of the level's positives (same shot up to the level's class) and false matches
// among the negatives, at a radius on the calibrated scale.
struct LevelFigures {
    size_t hits = 0, positives = 0, falseMatches = 0, negatives = 0;
    double recall() const { return positives ? double(hits) / double(positives) : 0.0; }
    double falseMatchRate() const { return negatives ? double(falseMatches) / double(negatives) : 0.0; }
};
LevelFigures levelFigures(const Measured& m, int level, float radius);
// The same for the positives of one class alone.
LevelFigures classFigures(const Measured& m, int variantClass, float radius);

inline constexpr const std::array<float, 3>& kLevelRadii = VisionSimilarityEngine::kRadius;

}  // namespace kerravine::calibration
