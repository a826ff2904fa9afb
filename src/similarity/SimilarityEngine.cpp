#include "similarity/SimilarityEngine.h"

#include "platform/Background.h"
#include "platform/Errors.h"
#include "platform/image/ImageSource.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

namespace kerravine {

namespace {

[[noreturn]] void throwCorrupt() {
    throw image::ImageError(static_cast<int>(FileProblem::corruptFile), "The file is not a readable image.");
}

// Below this short side the rendition's rounding moves the aspect by more than a few
// tenths of a per cent, enough to eat into the strict aspect gate (0.02).
constexpr int kExactAspectBelow = 128;

// The aspect of the rendition, or the exact one from the header when the rendition is a
// rounded-down copy of the same shape (very wide or tall photos).
double aspectOf(const QImage& rendition, const std::filesystem::path& path) {
    const double rounded = static_cast<double>(rendition.width()) / rendition.height();
    if (std::min(rendition.width(), rendition.height()) >= kExactAspectBelow) return rounded;
    try {
        const image::ImageProperties p = image::readProperties(path);
        const double w = static_cast<double>(p.uprightWidth());
        const double h = static_cast<double>(p.uprightHeight());
        if (w <= 0 || h <= 0) return rounded;
        // Same shape only when the header size, scaled to the rendition, rounds to it.
        const double scale = static_cast<double>(std::max(rendition.width(), rendition.height())) / std::max(w, h);
        const bool sameShape = std::abs(w * scale - rendition.width()) <= 1.0 && std::abs(h * scale - rendition.height()) <= 1.0;
        return sameShape ? w / h : rounded;
    } catch (const std::exception&) {
        return rounded;
    }
}

struct Extracted {
    size_t index = 0;
    std::optional<CachedFingerprint> cached;
    bool cancelled = false;
};

Extracted extractFingerprint(const Photo& photo, size_t index, const CachedFingerprint* cached,
                             const std::stop_token& token, const ScanServices& services) {
    checkCancelled(token);
    try {
        const FileVersion before = services.readVersion(photo.url);
        std::shared_ptr<const VisualFingerprint> fingerprint;
        if (cached && cached->fingerprint && cached->version.isSameVersion(before)) {
            fingerprint = cached->fingerprint;
        } else {
            checkCancelled(token);
            fingerprint = std::make_shared<const VisualFingerprint>(services.fingerprint(photo.url));
        }
        checkCancelled(token);
        // A file that changed while it was read may mix two versions: no fingerprint.
        if (!services.readVersion(photo.url).isSameVersion(before)) return {index, std::nullopt};
        return {index, CachedFingerprint{before, std::move(fingerprint)}};
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        return {index, std::nullopt};
    }
}

ScanServices withDefaults(const ScanServices& given) {
    ScanServices s = given;
    if (!s.readVersion) s.readVersion = [](const FileUrl& url) { return FileVersion::read(url.fsPath()); };
    if (!s.fingerprint) s.fingerprint = &SimilarityEngine::fingerprint;
    if (!s.clock)
        s.clock = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    if (!s.pool) s.pool = &pools::compute();
    return s;
}

// Children started on the pool report here; the scan's thread takes their results in the
// order they finish. The destructor waits for every started child, so no child outlives
// the scan's stack, whatever ends it.
class ChildGroup {
public:
    explicit ChildGroup(QThreadPool& pool) : pool_(pool) {}
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;

    ~ChildGroup() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return running_ == 0; });
    }

    template <class F>
    void start(F work) {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        pool_.start([this, work = std::move(work)]() mutable {
            Extracted result;
            try {
                result = work();
            } catch (...) {
                result.cancelled = true;  // extraction throws nothing but Cancelled
            }
            std::lock_guard lock(mutex_);
            done_.push_back(std::move(result));
            --running_;
            finished_.notify_all();
        });
    }

    Extracted next() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return !done_.empty(); });
        Extracted r = std::move(done_.front());
        done_.pop_front();
        return r;
    }

private:
    QThreadPool& pool_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::deque<Extracted> done_;
    int running_ = 0;
};

}  // namespace

namespace SimilarityEngine {

VisualFingerprint fingerprint(const FileUrl& url) {
    const std::filesystem::path path = url.fsPath();
    QImage rendition;
    try {
        rendition = image::reducedUpright(path, kRenditionSize, image::Alpha::overWhite);
    } catch (const std::exception&) {
        throwCorrupt();
    }
    if (rendition.isNull() || rendition.width() <= 0 || rendition.height() <= 0) throwCorrupt();
    return fingerprintFromCanvas(canvasFromImage(rendition), aspectOf(rendition, path));
}

SimilarityResult scan(const PhotoList& photos, SimilarityLevel level, const FingerprintCache& cache, int concurrency,
                      const ScanProgress& progress, const std::stop_token& token, const ScanServices& given) {
    checkCancelled(token);
    const ScanServices services = withDefaults(given);
    const PhotoList ordered = inPathOrder(photos);
    const size_t total = static_cast<size_t>(ordered.size());
    const size_t window = static_cast<size_t>(std::clamp(concurrency, 1, kMaxChildren));

    std::vector<std::optional<CachedFingerprint>> slots(total);
    {
        ChildGroup children(*services.pool);
        size_t nextToStart = 0;
        const auto startNext = [&] {
            const size_t index = nextToStart++;
            const Photo& photo = ordered[static_cast<qsizetype>(index)];
            const auto hit = cache.constFind(photo.url);
            // Children read the caller's cache and services in place: both outlive the group.
            const CachedFingerprint* entry = hit == cache.constEnd() ? nullptr : &hit.value();
            children.start([&photo, index, entry, &token, &services] {
                return extractFingerprint(photo, index, entry, token, services);
            });
        };
        for (size_t i = 0; i < std::min(total, window); ++i) {
            checkCancelled(token);
            startNext();
        }
        size_t finished = 0;
        std::optional<double> lastReport;
        while (finished < total) {
            Extracted done = children.next();
            if (done.cancelled) throw Cancelled();
            checkCancelled(token);
            slots[done.index] = std::move(done.cached);
            ++finished;
            const double now = services.clock();
            if (!lastReport || now - *lastReport >= kProgressInterval || finished == total) {
                if (progress) progress(static_cast<int64_t>(finished), static_cast<int64_t>(total));
                lastReport = now;
            }
            checkCancelled(token);
            if (nextToStart < total) startNext();
        }
    }
    checkCancelled(token);

    SimilarityResult result;
    std::vector<FingerprintedPhoto> detailed;
    detailed.reserve(total);
    for (size_t i = 0; i < total; ++i) {
        checkCancelled(token);
        const Photo& photo = ordered[static_cast<qsizetype>(i)];
        if (!slots[i]) {
            ++result.unreadable;
            continue;
        }
        result.cache.insert(photo.url, *slots[i]);
        if (slots[i]->fingerprint->deviation >= kMinDeviation)
            detailed.push_back({photo, slots[i]->fingerprint});
        else
            ++result.lowDetail;
    }
    result.groups = group(detailed, level, token);
    return result;
}

}  // namespace SimilarityEngine

}  // namespace kerravine
