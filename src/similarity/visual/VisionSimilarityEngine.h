// VisionSimilarityEngine: the "Visual Similarity" method: feature prints, their distance
// and the scan that caches, groups and reports.
//
//   VisionScanResult r = VisionSimilarityEngine::scan(photos, SimilarityLevel::balanced, cache, 4,
//                                                     [](double f, const QString& text) { ... }, token);
//
// The scan computes up to four prints at a time on pools::compute() and blocks its caller,
// so call it from another pool (pools::user()). It throws Cancelled, the code-1 error when
// no photo yields a print, or an error of the grouping; single photos that fail become
// lines of `failures`.
#pragma once

#include "platform/Errors.h"
#include "similarity/visual/VisionScanTypes.h"

#include <QImage>

#include <array>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>

class QThreadPool;

namespace kerravine {

class Scheduler;

// What a scan reaches outside itself; empty members take the real ones.
struct VisionScanServices {
    std::function<FileVersion(const FileUrl&)> readVersion;                                // FileVersion::read
    std::function<FeaturePrintPtr(const FileUrl&, const std::stop_token&)> feature;        // VisionSimilarityEngine::feature
    std::function<float(const FeaturePrint&, const FeaturePrint&)> rawDistance;            // featureDistance
    const Scheduler* clock = nullptr;                                                      // monotonic time
    QThreadPool* pool = nullptr;                                                           // pools::compute()
};

namespace VisionSimilarityEngine {

inline constexpr const char* kDomain = "Kerravine.Vision";
inline constexpr int kNoPrintsCode = 1;
inline constexpr int kLowDetailCode = 2;
inline constexpr const char* kLowDetailText = "Too little image detail; use Exact Copies.";
inline constexpr const char* kNoPrintsText = "Could not analyze any photos. ";
inline constexpr const char* kChangedText = "The file changed while it was read.";
inline constexpr const char* kUnsupportedText = "The photo gave no usable feature print.";
inline constexpr const char* kBadDistanceText = "Internal error: a feature-print distance was not a finite, non-negative number.";

inline constexpr double kMinDetail = 0.025;  // deviation / 255 below this fails
inline constexpr std::array<float, 3> kRadius = {0.30f, 0.55f, 0.70f};  // by level index

// The detail samples: the image stretched over 32 x 32 on white by area averaging, as Rec.601
// luma on the 0..255 scale (the same canvas and luma as the near-duplicate fingerprint).
std::array<double, 1024> detailSamples(const QImage& upright);
// Population standard deviation of the samples, in grey levels.
double detailDeviation(std::span<const double, 1024> samples);
bool hasEnoughDetail(double deviation);

// The print of an upright rendition. Throws the low-detail error (domain "Kerravine.Vision",
// code 2), FileError/Error 3328 when the print is not usable (non-finite or zero), Cancelled.
FeaturePrintPtr feature(const QImage& upright, const std::stop_token& token = {});
// Decodes a rendition of the file (image::reducedUpright, over white) and prints it.
// A file that is no image fails with the decoder's corrupt-file error.
FeaturePrintPtr feature(const FileUrl& url, const std::stop_token& token = {});

// Checks cancellation, then the calibrated distance of two valid prints.
float distance(const FeaturePrint& a, const FeaturePrint& b, const std::stop_token& token = {});
// A raw distance as returned: -0 becomes 0; NaN, infinities and negatives throw an
// internal error (valid prints never give them).
float checkedDistance(float value);

using Progress = std::function<void(double fraction, const QString& text)>;

VisionScanResult scan(const PhotoList& photos, SimilarityLevel level, const FeaturePrintCache& cache, int concurrency,
                      const Progress& progress, const std::stop_token& token = {},
                      const VisionScanServices& services = {});

}  // namespace VisionSimilarityEngine

}  // namespace kerravine
