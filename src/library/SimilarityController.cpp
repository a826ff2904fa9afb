#include "library/SimilarityController.h"

#include "library/io/LibraryScanner.h"
#include "platform/Errors.h"
#include "platform/MemoryRelease.h"
#include "similarity/SimilarityEngine.h"
#include "similarity/visual/VisionSimilarityEngine.h"

#include <QPointer>

#include <utility>

namespace kerravine {

struct VisualRunResult {
    VisionScanResult result;
};

struct VisualCacheHolder {
    FeaturePrintCache cache;
};

SimilarityController::SimilarityController(SimilarityEngines engines, QObject* context, Hooks hooks)
    : engines_(std::move(engines)), context_(context), hooks_(std::move(hooks)) {}

SimilarityController::~SimilarityController() = default;

// ---- published fields ----

bool SimilarityController::setMethod(SimilarityMethod m) {
    if (similarityMethod_ == m) return false;
    similarityMethod_ = m;
    return true;
}

bool SimilarityController::setLevel(SimilarityLevel l) {
    if (similarityLevel_ == l) return false;
    similarityLevel_ = l;
    return true;
}

bool SimilarityController::setComplete(bool complete) {
    if (similarityComplete_ == complete) return false;
    similarityComplete_ = complete;
    return true;
}

bool SimilarityController::clearGroups() {
    if (similarGroups_.isEmpty()) return false;
    similarGroups_.clear();
    return true;
}

bool SimilarityController::clearFailures() {
    if (similarityFailures_.isEmpty()) return false;
    similarityFailures_.clear();
    return true;
}

void SimilarityController::invalidate() {
    similarGroups_.clear();
    similarityComplete_ = false;
    similarityCache_.clear();
    visionCache_.reset();
    similarityFailures_.clear();
}

void SimilarityController::rekey(const FileUrl& from, const Photo& to) {
    for (SimilarityGroup& g : similarGroups_) {
        if (g.distances.contains(from)) g.distances.insert(to.url, g.distances.take(from));
        if (g.anchor.url == from) g.anchor = to;
        for (Photo& p : g.photos)
            if (p.url == from) p = to;
    }
    similarityCache_.remove(from);
    forgetVisualPrint(from);
}

// ---- runs ----

void SimilarityController::begin() {
    ++similarityScanID_;
    similarityCancellationRequested_ = false;
    similarityRunning_ = true;
    similarityProgress_ = 0;
    similarGroups_.clear();
    similarityComplete_ = false;
    similarityFailures_.clear();
}

void SimilarityController::requestStop() {
    similarityCancellationRequested_ = true;
    if (similarityWorker_) similarityWorker_->request_stop();
}

bool SimilarityController::acceptsProgress(uint64_t scanId) const {
    return similarityRunning_ && similarityScanID_ == scanId && !similarityCancellationRequested_;
}

static QString countText(int64_t n, const char* what) {
    return QString::number(n) + QString::fromUtf8(what);
}

void SimilarityController::run(const PhotoList& photos, std::function<void()> finished) {
    const uint64_t scanId = similarityScanID_;
    const SimilarityLevel level = similarityLevel_;
    const FingerprintCache nearCache = similarityCache_;
    const SimilarityMethod method = similarityMethod_;
    auto stop = std::make_shared<std::stop_source>();
    similarityWorker_ = stop;
    // The controller lives as long as its context: a report that finds the context gone is dropped.
    QPointer<QObject> guard(context_);

    auto nearProgress = [this, guard, scanId](int64_t done, int64_t total) {
        postTo(guard, [this, scanId, done, total] {
            if (!acceptsProgress(scanId)) return;
            similarityProgress_ = static_cast<double>(done) / static_cast<double>(total <= 1 ? 1 : total);
            hooks_.changed();
            hooks_.status(done != total ? QStringLiteral("Analyzing ") + QString::number(done) +
                                              QStringLiteral(" of ") + QString::number(total) + QStringLiteral("…")
                                        : QStringLiteral("Grouping matches…"));
        });
    };
    auto visualProgress = [this, guard, scanId](double fraction, const QString& text) {
        postTo(guard, [this, scanId, fraction, text] {
            if (!acceptsProgress(scanId)) return;
            similarityProgress_ = fraction;
            hooks_.changed();
            hooks_.status(text);
        });
    };
    auto visual = visualWorker(photos, level, visualProgress);
    const SimilarityEngines engines = engines_;

    runInBackground(
        pools::user(), context_,
        [=]() -> CombinedSimilarityResult {
            CombinedSimilarityResult r;
            const std::stop_token token = stop->get_token();
            switch (method) {
            case SimilarityMethod::exact: {
                if (engines.exact) {
                    r.exact = engines.exact(photos, token);
                    break;
                }
                auto found = LibraryScanner::duplicates(photos, {}, token);
                r.exact = std::make_pair(found.groups, found.failed);
                break;
            }
            case SimilarityMethod::nearDuplicates:
                r.near = engines.near ? engines.near(photos, level, nearCache, nearProgress, token)
                                      : SimilarityEngine::scan(photos, level, nearCache, 4, nearProgress, token);
                break;
            case SimilarityMethod::visual:
                visual(r, token);
                break;
            }
            return r;
        },
        [this, stop, finished = std::move(finished)](Outcome<CombinedSimilarityResult> outcome) {
            finish(std::move(outcome), *stop);
            finished();
            // The run's decodes and indexes are gone; the model keeps its groups and caches.
            MemoryRelease::afterJob();
        });
}

void SimilarityController::finish(Outcome<CombinedSimilarityResult> outcome, const std::stop_source& stop) {
    if (outcome.ok() && stop.stop_requested()) {
        hooks_.status(QStringLiteral("Scan cancelled"));
    } else if (outcome.ok()) {
        CombinedSimilarityResult& r = *outcome.value;
        if (r.exact) {
            QList<SimilarityGroup> groups;
            for (const PhotoList& g : r.exact->first) {
                if (g.isEmpty()) continue;
                groups.append(SimilarityGroup{g.front(), g, {}});
            }
            similarGroups_ = groups;
            QString text = countText(groups.size(), " exact-copy groups");
            if (r.exact->second >= 1) text += QStringLiteral(" · ") + countText(r.exact->second, " unreadable");
            hooks_.status(text);
        } else if (r.near) {
            similarGroups_ = r.near->groups;
            similarityCache_ = r.near->cache;
            QString text = countText(r.near->groups.size(), " near-duplicate groups");
            if (r.near->unreadable >= 1) text += QStringLiteral(" · ") + countText(r.near->unreadable, " unreadable");
            if (r.near->lowDetail >= 1)
                text += QStringLiteral(" · ") + countText(r.near->lowDetail, " low-detail skipped");
            hooks_.status(text);
        } else {
            applyVisualResult(r);
        }
        similarityComplete_ = true;
    } else if (isCancellation(outcome.error)) {
        hooks_.status(QStringLiteral("Scan cancelled"));
    } else {
        hooks_.status(QStringLiteral("Similarity scan failed: ") + QString::fromStdString(errorDescription(outcome.error)));
    }
    similarityRunning_ = false;
    similarityWorker_.reset();
    hooks_.changed();
}

// ---- the visual method ----

SimilarityController::VisualWork SimilarityController::visualWorker(const PhotoList& photos, SimilarityLevel level,
                                                                    VisualProgress progress) const {
    // The cache is copied now: the run's input is fixed when it starts.
    auto cache = visionCache_;
    auto services = engines_.visual;
    return [photos, level, progress, cache, services](CombinedSimilarityResult& r, const std::stop_token& token) {
        auto out = std::make_shared<VisualRunResult>();
        out->result = VisionSimilarityEngine::scan(photos, level, cache ? cache->cache : FeaturePrintCache{},
                                                   kVisualConcurrency, progress, token,
                                                   services ? *services : VisionScanServices{});
        r.visual = std::move(out);
    };
}

void SimilarityController::applyVisualResult(CombinedSimilarityResult& r) {
    if (!r.visual) return;
    VisionScanResult& v = r.visual->result;
    similarGroups_ = v.groups;
    auto holder = std::make_shared<VisualCacheHolder>();
    holder->cache = std::move(v.cache);
    visionCache_ = std::move(holder);
    similarityFailures_ = v.failures;
    QString text = QString::number(v.groups.size()) + QStringLiteral(" visual groups");
    if (!v.failures.isEmpty()) text += QStringLiteral(" · ") + QString::number(v.failures.size()) + QStringLiteral(" failed");
    hooks_.status(text);
}

void SimilarityController::forgetVisualPrint(const FileUrl& url) {
    if (!visionCache_ || !visionCache_->cache.contains(url)) return;
    auto holder = std::make_shared<VisualCacheHolder>(*visionCache_);
    holder->cache.remove(url);
    visionCache_ = std::move(holder);
}

}  // namespace kerravine
