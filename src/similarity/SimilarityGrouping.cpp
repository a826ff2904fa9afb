// SimilarityEngine::group: greedy grouping around anchors in path order.
//
// A photo's outcome depends only on the groups opened before it, and a group is a candidate
// only through its anchor's hashes. So photos are placed in windows: first every photo of a
// window looks up, in parallel, the groups that existed before the window (the index is
// only read then); then the window is walked in order, each photo also trying the groups
// opened earlier in the same window, and joining or opening a group exactly as a one-by-one
// walk would.
#include "similarity/SimilarityEngine.h"

#include "platform/Errors.h"
#include "similarity/HammingIndex.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>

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
