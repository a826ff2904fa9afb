#include "similarity/visual/VisionSimilarityEngine.h"

#include "platform/Background.h"
#include "platform/Scheduler.h"
#include "similarity/visual/AnchorGrouping.h"
#include "similarity/visual/PrintProjection.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace kerravine::VisionSimilarityEngine {

namespace {

// Prints of this revision are what feature() makes; an older revision is never reused.
constexpr bool revisionSupported(int64_t revision) { return revision == kFeaturePrintRevision; }

struct ExtractedFeature {
    int index = 0;
    std::optional<CachedFeaturePrint> cached;
    std::optional<QString> failure;
    bool cancelled = false;
};

// At most one report per interval; the last item of a phase always reports. The time is
// shared by both throttled phases.
class Throttle {
public:
    explicit Throttle(std::function<double()> now) : now_(std::move(now)) {}
    bool due(bool last) {
        const double t = now_();
        if (!last && last_ && t - *last_ < kProgressInterval) return false;
        last_ = t;
        return true;
    }

private:
    std::function<double()> now_;
    std::optional<double> last_;  // never reported yet
};

ExtractedFeature extract(int index, const Photo& photo, const std::optional<CachedFeaturePrint>& entry,
                         const VisionScanServices& services, const std::stop_token& token) {
    ExtractedFeature out;
    out.index = index;
    try {
        checkCancelled(token);
        const FileVersion before = services.readVersion(photo.url);
        FeaturePrintPtr print;
        if (entry && entry->version.isSameVersion(before) && revisionSupported(entry->revision) && entry->print) {
            print = entry->print;
        } else {
            checkCancelled(token);
            print = services.feature(photo.url, token);
        }
        checkCancelled(token);
        if (!services.readVersion(photo.url).isSameVersion(before))
            throw Error("Kerravine", static_cast<int>(FileProblem::readUnknown), kChangedText);
        out.cached = CachedFeaturePrint{before, std::move(print), kFeaturePrintRevision};
    } catch (const Cancelled&) {
        out.cancelled = true;
    } catch (...) {
        out.failure = photo.url.fileName() + QStringLiteral(": ") +
                      QString::fromStdString(errorDescription(std::current_exception()));
    }
    return out;
}

bool projectable(const std::vector<FeaturePrintPtr>& prints) {
    if (prints.empty()) return false;
    const size_t size = prints.front()->values().size();
    return std::all_of(prints.begin(), prints.end(),
                       [&](const FeaturePrintPtr& p) { return p && p->values().size() == size && p->isValid(); });
}

VisionScanServices withDefaults(VisionScanServices s) {
    if (!s.readVersion) s.readVersion = [](const FileUrl& url) { return FileVersion::read(url.fsPath()); };
    if (!s.feature) s.feature = [](const FileUrl& url, const std::stop_token& t) { return feature(url, t); };
    if (!s.rawDistance) s.rawDistance = [](const FeaturePrint& a, const FeaturePrint& b) { return featureDistance(a, b); };
    if (!s.pool) s.pool = &pools::compute();
    return s;
}

// Children on the pool, at most `width` at once, started in order; the parent takes their
// results one at a time. Leaving (normally or by an exception) stops and awaits them all.
class ChildGroup {
public:
    ChildGroup(QThreadPool& pool, const std::stop_token& outer)
        : pool_(pool), forward_(outer, [this] { stop_.request_stop(); }) {}
    ~ChildGroup() {
        stop_.request_stop();
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return pushed_ == started_; });
    }
    std::stop_token token() const { return stop_.get_token(); }

    template <class Fn>
    void start(Fn fn) {
        {
            std::lock_guard lock(mutex_);
            ++started_;
        }
        pool_.start([this, fn = std::move(fn)]() mutable {
            ExtractedFeature r = fn();
            std::lock_guard lock(mutex_);
            finished_.push_back(std::move(r));
            ++pushed_;
            ready_.notify_all();
        });
    }

    ExtractedFeature next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !finished_.empty(); });
        ExtractedFeature r = std::move(finished_.front());
        finished_.pop_front();
        return r;
    }

private:
    QThreadPool& pool_;
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> forward_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ExtractedFeature> finished_;
    int started_ = 0;
    int pushed_ = 0;
};

}  // namespace

VisionScanResult scan(const PhotoList& photos, SimilarityLevel level, const FeaturePrintCache& cache, int concurrency,
                      const Progress& progress, const std::stop_token& token, const VisionScanServices& given) {
    checkCancelled(token);
    if (!revisionSupported(kFeaturePrintRevision))
        throw Error("Kerravine", static_cast<int>(FileProblem::unsupported), kUnsupportedText);
    const VisionScanServices services = withDefaults(given);
    const PhotoList sorted = inPathOrder(photos);
    const int total = int(sorted.size());
    const int width = std::clamp(concurrency, 1, kMaxChildren);
    auto report = [&](double fraction, const QString& text) {
        if (progress) progress(fraction, text);
    };
    Throttle throttle([clock = services.clock] {
        if (clock) return clock->nowSeconds();
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    });

    std::vector<ExtractedFeature> slots(static_cast<size_t>(total));
    {
        ChildGroup children(*services.pool, token);
        const std::stop_token childToken = children.token();
        int nextChild = 0;
        auto startNext = [&] {
            const int i = nextChild++;
            const Photo& photo = sorted[i];
            std::optional<CachedFeaturePrint> entry;
            if (auto it = cache.constFind(photo.url); it != cache.constEnd()) entry = *it;
            children.start([i, photo, entry = std::move(entry), &services, childToken] {
                return extract(i, photo, entry, services, childToken);
            });
        };
        while (nextChild < std::min(total, width)) startNext();
        for (int done = 0; done < total;) {
            ExtractedFeature r = children.next();
            if (r.cancelled) throw Cancelled();
            checkCancelled(token);
            const int index = r.index;
            slots[size_t(index)] = std::move(r);
            ++done;
            if (throttle.due(done == total))
                report(0.75 * done / total, QStringLiteral("Analyzing %1 of %2…").arg(done).arg(total));
            checkCancelled(token);
            if (nextChild < total) startNext();
        }
    }

    checkCancelled(token);
    VisionScanResult result;
    std::vector<Photo> printedPhotos;
    std::vector<FeaturePrintPtr> prints;
    for (int i = 0; i < total; ++i) {
        checkCancelled(token);
        ExtractedFeature& slot = slots[size_t(i)];
        if (slot.cached) {
            result.cache.insert(sorted[i].url, *slot.cached);
            printedPhotos.push_back(sorted[i]);
            prints.push_back(slot.cached->print);
        } else if (slot.failure) {
            result.failures.push_back(*slot.failure);
        }
    }
    if (total > 0 && prints.empty())
        throw Error(kDomain, kNoPrintsCode,
                    (QString::fromUtf8(kNoPrintsText) + (result.failures.isEmpty() ? QString() : result.failures.front()))
                        .toStdString());

    report(0.75, QStringLiteral("Indexing visual features…"));
    const std::vector<FeaturePrintPtr> shared = std::move(prints);  // read by every lookup
    checkCancelled(token);
    // The print distance can be searched through projected points; a replaced distance, or
    // prints that the distance would refuse, take the plain search and fail as it does.
    std::optional<AnchorGrouping::AnchorBounds> bounds;
    if (!given.rawDistance && projectable(shared)) bounds = printBounds(shared, token);
    checkCancelled(token);
    report(0.8, QStringLiteral("Grouping matches…"));

    const int printed = int(shared.size());
    const auto& rawDistance = services.rawDistance;
    const AnchorGrouping::Distance dist = [&](int a, int b) {
        if (a == b) return 0.0f;
        checkCancelled(token);
        return checkedDistance(rawDistance(*shared[size_t(a)], *shared[size_t(b)]));
    };
    const AnchorGrouping::Progress grouped = [&](int decided) {
        if (throttle.due(decided == printed))
            report(0.8 + 0.2 * decided / printed, QStringLiteral("Grouping %1 of %2…").arg(decided).arg(printed));
    };
    const float radius = kRadius[size_t(levelIndex(level))];
    const std::vector<AnchorMatch> matches =
        bounds ? AnchorGrouping::matches(printed, radius, width, dist, *bounds, grouped, token)
               : AnchorGrouping::matches(printed, radius, width, dist, grouped, token);

    QList<SimilarityGroup> groups;
    QHash<int, qsizetype> groupOfAnchor;
    for (int i = 0; i < printed; ++i) {
        checkCancelled(token);
        const AnchorMatch& m = matches[size_t(i)];
        const Photo& photo = printedPhotos[size_t(i)];
        if (auto it = groupOfAnchor.constFind(m.anchor); it != groupOfAnchor.constEnd()) {
            SimilarityGroup& g = groups[*it];
            g.photos.push_back(photo);
            g.distances.insert(photo.url, m.distance);
        } else {
            groupOfAnchor.insert(i, groups.size());
            groups.push_back(SimilarityGroup{photo, {photo}, {}});
        }
    }
    for (SimilarityGroup& g : groups)
        if (g.photos.size() >= 2) result.groups.push_back(std::move(g));
    return result;
}

}  // namespace kerravine::VisionSimilarityEngine
