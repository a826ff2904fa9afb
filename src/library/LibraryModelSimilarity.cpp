// Similarity runs of the model: one worker off the GUI thread, progress filtered by run.
#include "library/LibraryModel.h"

#include "library/io/LibraryScanner.h"
#include "platform/Errors.h"
#include "platform/MemoryRelease.h"
#include "similarity/SimilarityEngine.h"

#include <QThread>

namespace kerravine {

void LibraryModel::setSimilarityMethod(SimilarityMethod m) {
    if (similarityMethod_ == m) return;
    similarityMethod_ = m;
    Q_EMIT similarityChanged();
}

void LibraryModel::setSimilarityLevel(SimilarityLevel l) {
    if (similarityLevel_ == l) return;
    similarityLevel_ = l;
    Q_EMIT similarityChanged();
}

void LibraryModel::setSimilarityComplete(bool complete) {
    if (similarityComplete_ == complete) return;
    similarityComplete_ = complete;
    Q_EMIT similarityChanged();
}

void LibraryModel::clearSimilarGroups() {
    if (similarGroups_.isEmpty()) return;
    similarGroups_.clear();
    Q_EMIT similarityChanged();
}

void LibraryModel::forgetCachedPrints(const FileUrl& url) {
    similarityCache_.remove(url);
    forgetVisualPrint(url);
}

void LibraryModel::invalidateSimilarity() {
    similarGroups_.clear();
    similarityComplete_ = false;
    similarityCache_.clear();
    clearVisualCache();
    similarityFailures_.clear();
    Q_EMIT similarityChanged();
}

void LibraryModel::cancelSimilarity() {
    checkThread();
    similarityCancellationRequested_ = true;
    if (similarityWorker_) similarityWorker_->request_stop();
    setStatus(QStringLiteral("Stopping…"));
}

bool LibraryModel::acceptsProgress(uint64_t scanId) const {
    return similarityRunning_ && similarityScanID_ == scanId && !similarityCancellationRequested_;
}

static QString countText(int64_t n, const char* what) {
    return QString::number(n) + QString::fromUtf8(what);
}

void LibraryModel::findSimilar() {
    checkThread();
    refreshAvailability();
    if (busy_ || availablePhotos_.isEmpty()) return;

    const uint64_t scanId = ++similarityScanID_;
    similarityCancellationRequested_ = false;
    setBusy(true);
    similarityRunning_ = true;
    similarityProgress_ = 0;
    similarGroups_.clear();
    similarityComplete_ = false;
    setSelected({});
    similarityFailures_.clear();
    Q_EMIT similarityChanged();
    setSection(Section::similar);
    setStatus(QStringLiteral("Analyzing photos…"));

    const PhotoList photos = availablePhotos_;
    const SimilarityLevel level = similarityLevel_;
    const FingerprintCache nearCache = similarityCache_;
    const SimilarityMethod method = similarityMethod_;
    auto stop = std::make_shared<std::stop_source>();
    similarityWorker_ = stop;
    QPointer<LibraryModel> self(this);

    auto nearProgress = [self, scanId](int64_t done, int64_t total) {
        postTo(self, [self, scanId, done, total] {
            if (!self->acceptsProgress(scanId)) return;
            self->similarityProgress_ = static_cast<double>(done) / static_cast<double>(total <= 1 ? 1 : total);
            Q_EMIT self->similarityChanged();
            self->setStatus(done != total ? QStringLiteral("Analyzing ") + QString::number(done) +
                                                QStringLiteral(" of ") + QString::number(total) + QStringLiteral("…")
                                          : QStringLiteral("Grouping matches…"));
        });
    };
    auto visualProgress = [self, scanId](double fraction, const QString& text) {
        postTo(self, [self, scanId, fraction, text] {
            if (!self->acceptsProgress(scanId)) return;
            self->similarityProgress_ = fraction;
            Q_EMIT self->similarityChanged();
            self->setStatus(text);
        });
    };
    auto visual = visualWorker(photos, level, visualProgress);
    const SimilarityEngines engines = options_.engines;

    runInBackground(
        pools::user(), this,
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
        [this, stop](Outcome<CombinedSimilarityResult> outcome) {
            finishSimilarity(std::move(outcome), *stop);
            // The run's decodes and indexes are gone; the model keeps its groups and caches.
            MemoryRelease::afterJob();
        });
}

void LibraryModel::finishSimilarity(Outcome<CombinedSimilarityResult> outcome, const std::stop_source& stop) {
    if (outcome.ok() && stop.stop_requested()) {
        setStatus(QStringLiteral("Scan cancelled"));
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
            setStatus(text);
        } else if (r.near) {
            similarGroups_ = r.near->groups;
            similarityCache_ = r.near->cache;
            QString text = countText(r.near->groups.size(), " near-duplicate groups");
            if (r.near->unreadable >= 1) text += QStringLiteral(" · ") + countText(r.near->unreadable, " unreadable");
            if (r.near->lowDetail >= 1)
                text += QStringLiteral(" · ") + countText(r.near->lowDetail, " low-detail skipped");
            setStatus(text);
        } else {
            applyVisualResult(r);
        }
        similarityComplete_ = true;
    } else if (isCancellation(outcome.error)) {
        setStatus(QStringLiteral("Scan cancelled"));
    } else {
        setStatus(QStringLiteral("Similarity scan failed: ") + QString::fromStdString(errorDescription(outcome.error)));
    }
    similarityRunning_ = false;
    similarityWorker_.reset();
    Q_EMIT similarityChanged();
    setBusy(false);
}

}  // namespace kerravine
