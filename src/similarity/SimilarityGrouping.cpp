// SimilarityEngine::group: greedy grouping around anchors in path order.
#include "similarity/SimilarityEngine.h"

#include "platform/Errors.h"
#include "similarity/HammingIndex.h"

#include <algorithm>

namespace kerravine::SimilarityEngine {

QList<SimilarityGroup> group(const std::vector<FingerprintedPhoto>& photos, SimilarityLevel level,
                             const std::stop_token& token) {
    const int radius = 4 * levelIndex(level) + 4;
    QList<SimilarityGroup> groups;
    std::vector<const VisualFingerprint*> anchors;
    HammingIndex index;
    // triedBy[g] == the photo's number + 1 once group g was tested for that photo.
    std::vector<size_t> triedBy;
    struct Match {
        int distance;
        int64_t group;
    };
    std::vector<Match> matches;

    for (size_t p = 0; p < photos.size(); ++p) {
        checkCancelled(token);
        const VisualFingerprint& fingerprint = *photos[p].fingerprint;
        matches.clear();
        for (const HammingIndex::Candidate& c : index.candidates(fingerprint.hash, radius, token)) {
            checkCancelled(token);
            const auto g = static_cast<size_t>(c.value);
            if (triedBy[g] == p + 1) continue;
            triedBy[g] = p + 1;
            if (const auto d = fingerprint.matchDistance(*anchors[g], level)) matches.push_back({*d, c.value});
        }
        if (!matches.empty()) {
            const Match best = *std::min_element(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
                return a.distance != b.distance ? a.distance < b.distance : a.group < b.group;
            });
            groups[static_cast<qsizetype>(best.group)].photos.append(photos[p].photo);
            continue;
        }
        const auto position = static_cast<int64_t>(groups.size());
        const auto& hashes = fingerprint.orientationHashes;
        for (size_t k = 0; k < hashes.size(); ++k) {
            if (std::find(hashes.begin(), hashes.begin() + static_cast<std::ptrdiff_t>(k), hashes[k]) !=
                hashes.begin() + static_cast<std::ptrdiff_t>(k))
                continue;
            checkCancelled(token);
            index.insert(hashes[k], position);
        }
        anchors.push_back(&fingerprint);
        triedBy.push_back(0);
        groups.append(SimilarityGroup{photos[p].photo, {photos[p].photo}, {}});
    }

    QList<SimilarityGroup> kept;
    for (auto& g : groups)
        if (g.photos.size() >= 2) kept.append(std::move(g));
    return kept;
}

}  // namespace kerravine::SimilarityEngine
