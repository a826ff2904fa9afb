#include "similarity/SimilarityEngine.h"

#include "platform/Errors.h"
#include "platform/image/ImageSource.h"
#include "similarity/HammingIndex.h"
#include "similarity/ScanSkeleton.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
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

// The cache entry of one photo after this run; nullopt when it has no fingerprint.
std::optional<CachedFingerprint> extractFingerprint(const Photo& photo, const CachedFingerprint* cached,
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
        if (!services.readVersion(photo.url).isSameVersion(before)) return std::nullopt;
        return CachedFingerprint{before, std::move(fingerprint)};
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

ScanServices withDefaults(const ScanServices& given) {
    ScanServices s = given;
    if (!s.readVersion) s.readVersion = [](const FileUrl& url) { return FileVersion::read(url.fsPath()); };
    if (!s.fingerprint) s.fingerprint = &SimilarityEngine::fingerprint;
    if (!s.clock) s.clock = &steadySeconds;
    return s;
}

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
    ScanThrottle throttle(services.clock);
    const auto extract = [&](const Photo& photo, const std::stop_token& child) {
        // The caller's cache is read in place: it outlives the scan.
        const auto hit = cache.constFind(photo.url);
        return extractFingerprint(photo, hit == cache.constEnd() ? nullptr : &hit.value(), child, services);
    };
    const auto finished = [&](size_t done, size_t total) {
        if (throttle.due(done == total) && progress) progress(static_cast<int64_t>(done), static_cast<int64_t>(total));
    };
    const ScanSlots<std::optional<CachedFingerprint>> slots = extractInPathOrder<std::optional<CachedFingerprint>>(
        photos, concurrency, services.pool, token, extract, finished);
    const size_t total = slots.results.size();

    SimilarityResult result;
    std::vector<FingerprintedPhoto> detailed;
    detailed.reserve(total);
    for (size_t i = 0; i < total; ++i) {
        checkCancelled(token);
        const Photo& photo = slots.photos[static_cast<qsizetype>(i)];
        const std::optional<CachedFingerprint>& slot = slots.results[i];
        if (!slot) {
            ++result.unreadable;
            continue;
        }
        result.cache.insert(photo.url, *slot);
        if (slot->fingerprint->deviation >= kMinDeviation)
            detailed.push_back({photo, slot->fingerprint});
        else
            ++result.lowDetail;
    }
    result.groups = group(detailed, level, token);
    return result;
}

}  // namespace SimilarityEngine

}  // namespace kerravine

// SimilarityEngine::group: greedy grouping around anchors in path order.
//
// A photo's outcome depends only on the groups opened before it, and a group is a candidate
// only through its anchor's hashes. So photos are placed in windows: first every photo of a
// window looks up, in parallel, the groups that existed before the window (the index is
// only read then); then the window is walked in order, each photo also trying the groups
// opened earlier in the same window, and joining or opening a group exactly as a one-by-one
// walk would.
namespace kerravine::SimilarityEngine {

namespace {

constexpr size_t kWindow = 256;

struct Match {
    int distance = 0;
    int64_t group = 0;
    bool operator<(const Match& o) const { return distance != o.distance ? distance < o.distance : group < o.group; }
};

KERRAVINE_POPCNT_CLONES bool nearAnyOrientation(const VisualFingerprint& anchor, uint64_t hash, int radius) {
    for (uint64_t h : anchor.orientationHashes)
        if (std::popcount(h ^ hash) <= radius) return true;
    return false;
}

}  // namespace

QList<SimilarityGroup> group(const std::vector<FingerprintedPhoto>& photos, SimilarityLevel level,
                             const std::stop_token& token) {
    const int radius = 4 * levelIndex(level) + 4;
    QList<SimilarityGroup> groups;
    std::vector<const VisualFingerprint*> anchors;
    HammingIndex index;
    std::vector<std::optional<Match>> earlier(kWindow);

    for (size_t start = 0; start < photos.size(); start += kWindow) {
        checkCancelled(token);
        const size_t end = std::min(photos.size(), start + kWindow);
        const size_t before = anchors.size();

        tbb::parallel_for(tbb::blocked_range<size_t>(start, end), [&](const tbb::blocked_range<size_t>& range) {
            std::vector<int64_t> tried;
            for (size_t p = range.begin(); p != range.end(); ++p) {
                checkCancelled(token);
                const VisualFingerprint& fingerprint = *photos[p].fingerprint;
                tried.clear();
                for (const HammingIndex::Candidate& c : index.candidates(fingerprint.hash, radius, token))
                    tried.push_back(c.value);
                std::sort(tried.begin(), tried.end());
                tried.erase(std::unique(tried.begin(), tried.end()), tried.end());
                std::optional<Match> best;
                for (int64_t g : tried) {
                    checkCancelled(token);
                    const auto d = fingerprint.matchDistance(*anchors[static_cast<size_t>(g)], level);
                    if (d && (!best || Match{*d, g} < *best)) best = Match{*d, g};
                }
                earlier[p - start] = best;
            }
        });

        for (size_t p = start; p < end; ++p) {
            checkCancelled(token);
            const VisualFingerprint& fingerprint = *photos[p].fingerprint;
            std::optional<Match> best = earlier[p - start];
            // Groups of this window come after all earlier ones, so on a tie the earlier wins.
            for (size_t g = before; g < anchors.size(); ++g) {
                if (!nearAnyOrientation(*anchors[g], fingerprint.hash, radius)) continue;
                checkCancelled(token);
                const auto d = fingerprint.matchDistance(*anchors[g], level);
                const Match m{d.value_or(0), static_cast<int64_t>(g)};
                if (d && (!best || m < *best)) best = m;
            }
            if (best) {
                groups[static_cast<qsizetype>(best->group)].photos.append(photos[p].photo);
                continue;
            }
            const auto position = static_cast<int64_t>(groups.size());
            const auto& hashes = fingerprint.orientationHashes;
            for (size_t k = 0; k < hashes.size(); ++k) {
                const auto first = hashes.begin() + static_cast<std::ptrdiff_t>(k);
                if (std::find(hashes.begin(), first, hashes[k]) != first) continue;
                checkCancelled(token);
                index.insert(hashes[k], position);
            }
            anchors.push_back(&fingerprint);
            groups.append(SimilarityGroup{photos[p].photo, {photos[p].photo}, {}});
        }
    }

    QList<SimilarityGroup> kept;
    for (auto& g : groups)
        if (g.photos.size() >= 2) kept.append(std::move(g));
    return kept;
}

}  // namespace kerravine::SimilarityEngine
