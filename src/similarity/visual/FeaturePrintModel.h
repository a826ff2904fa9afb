// FeaturePrintModel: the learned data of the feature print (local descriptor projection,
// codebook and image projection), read from a small file of its own format.
//
//   const FeaturePrintModel& m = featurePrintModel();   // the embedded file, checked once
//
// File: the magic "KRVFPRNT", then little-endian uint32 revision, SIFT dimensions,
// local dimensions, clusters, print dimensions and 1 (float16 values); then the values as
// IEEE half floats: local mean, local basis, centroids, image mean, image basis; then the
// FNV-1a 64 checksum of everything before it. A file that is missing, truncated, of
// another revision or dimensions, or whose checksum fails is refused with a message that
// names it and the reason: the print is never made from other data.
#pragma once

#include "platform/Errors.h"
#include "similarity/visual/OpenCvFeatures.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace kerravine {

inline constexpr const char* kFeaturePrintModelFile = ":/kerravine/visual/feature-print-2.kvpm";
inline constexpr int kSiftDimensions = 128;

struct FeaturePrintModelShape {
    int localDims = 0;
    int clusters = 0;
    int printDims = 0;
    int aggregateDims() const { return localDims * clusters; }
    bool operator==(const FeaturePrintModelShape&) const = default;
};

// An unusable model file: the feature print is unsupported here.
class FeaturePrintModelError : public Error {
public:
    explicit FeaturePrintModelError(const std::string& message)
        : Error(domain::kerravine, ErrorCode::unsupported, message) {}
};

struct FeaturePrintModel {
    FeaturePrintModelShape shape;
    std::vector<float> localMean;  // kSiftDimensions
    opencv::Rows localBasis;       // localDims x kSiftDimensions
    opencv::Rows centroids;        // clusters x localDims
    std::vector<float> imageMean;  // aggregateDims
    opencv::Rows imageBasis;       // printDims x aggregateDims, whitening included

    // The file's bytes; values are rounded to float16, so store and reload before use.
    QByteArray serialize(int64_t revision) const;
    // Throws FeaturePrintModelError naming `name` and the reason.
    static FeaturePrintModel parse(const QByteArray& bytes, const QString& name, int64_t revision,
                                   const FeaturePrintModelShape& expected);
    static FeaturePrintModel load(const QString& path, int64_t revision, const FeaturePrintModelShape& expected);
};

// The model of the current print revision from kFeaturePrintModelFile, loaded on first use.
// Throws FeaturePrintModelError (the same one on every call) when the file is unusable.
const FeaturePrintModel& featurePrintModel();
// Empty when featurePrintModel() is usable, else its error's message.
QString featurePrintModelProblem();

}  // namespace kerravine
