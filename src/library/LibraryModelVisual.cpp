// The visual-similarity method of the model's runs.
#include "library/LibraryModel.h"

namespace kerravine {

struct VisualRunResult {};
struct VisualCacheHolder {};

LibraryModel::VisualWork LibraryModel::visualWorker(const PhotoList&, SimilarityLevel, VisualProgress) const {
    return [](CombinedSimilarityResult& r, const std::stop_token&) { r.visual = std::make_shared<VisualRunResult>(); };
}

void LibraryModel::applyVisualResult(CombinedSimilarityResult&) {
    similarGroups_.clear();
    setStatus(QStringLiteral("0 visual groups"));
}

void LibraryModel::clearVisualCache() { visionCache_.reset(); }
void LibraryModel::forgetVisualPrint(const FileUrl&) {}

}  // namespace kerravine
