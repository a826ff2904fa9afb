// The visual-similarity method of the model's runs.
#include "library/LibraryModel.h"

#include "similarity/visual/VisionSimilarityEngine.h"

namespace kerravine {

struct VisualRunResult {
    VisionScanResult result;
};

struct VisualCacheHolder {
    FeaturePrintCache cache;
};

LibraryModel::VisualWork LibraryModel::visualWorker(const PhotoList& photos, SimilarityLevel level,
                                                    VisualProgress progress) const {
    // The cache is copied now: the run's input is fixed when it starts.
    auto cache = visionCache_;
    auto services = options_.engines.visual;
    return [photos, level, progress, cache, services](CombinedSimilarityResult& r, const std::stop_token& token) {
        auto out = std::make_shared<VisualRunResult>();
        out->result = VisionSimilarityEngine::scan(photos, level, cache ? cache->cache : FeaturePrintCache{},
                                                   kVisualConcurrency, progress, token,
                                                   services ? *services : VisionScanServices{});
        r.visual = std::move(out);
    };
}

void LibraryModel::applyVisualResult(CombinedSimilarityResult& r) {
    if (!r.visual) return;
    VisionScanResult& v = r.visual->result;
    similarGroups_ = v.groups;
    auto holder = std::make_shared<VisualCacheHolder>();
    holder->cache = std::move(v.cache);
    visionCache_ = std::move(holder);
    similarityFailures_ = v.failures;
    QString text = QString::number(v.groups.size()) + QStringLiteral(" visual groups");
    if (!v.failures.isEmpty()) text += QStringLiteral(" · ") + QString::number(v.failures.size()) + QStringLiteral(" failed");
    setStatus(text);
}

void LibraryModel::clearVisualCache() { visionCache_.reset(); }

void LibraryModel::forgetVisualPrint(const FileUrl& url) {
    if (!visionCache_ || !visionCache_->cache.contains(url)) return;
    auto holder = std::make_shared<VisualCacheHolder>(*visionCache_);
    holder->cache.remove(url);
    visionCache_ = std::move(holder);
}

}  // namespace kerravine
