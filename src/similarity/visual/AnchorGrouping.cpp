#include "similarity/visual/AnchorGrouping.h"

#include "platform/Errors.h"
#include "similarity/visual/MetricIndex.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <optional>

namespace kerravine::AnchorGrouping {

std::vector<AnchorMatch> matches(int count, float radius, int concurrency, const Distance& distance,
                                 const Progress& progress, const std::stop_token& token) {
    const int p = std::clamp(concurrency, 1, kMaxLookups);
    std::vector<AnchorMatch> result;
    if (count < 1) {
        checkCancelled(token);
        return result;
    }
    result.reserve(static_cast<size_t>(count));
    checkCancelled(token);

    AnchorMetricIndex anchors;
    std::vector<std::optional<MetricMatch>> lookups(kWindow);
    std::vector<int> windowAnchors;
    windowAnchors.reserve(kWindow);
    // The lookups of one window never overlap an insertion, so every lookup reads the one
    // index directly; no copy is needed.
    const AnchorMetricIndex& frozen = anchors;
    tbb::task_arena arena(p);

    for (int start = 0; start < count; start += kWindow) {
        if (start > 0) checkCancelled(token);
        const int end = std::min(start + kWindow, count);
        std::fill(lookups.begin(), lookups.end(), std::nullopt);
        if (!frozen.blocks().empty()) {
            // TBB cancels the other lookups on the first exception and rethrows it once the
            // running ones have ended.
            arena.execute([&] {
                tbb::parallel_for(
                    tbb::blocked_range<int>(start, end, 1),
                    [&](const tbb::blocked_range<int>& r) {
                        for (int i = r.begin(); i != r.end(); ++i) {
                            checkCancelled(token);
                            lookups[size_t(i - start)] = frozen.nearest(i, radius, distance, token);
                        }
                    },
                    tbb::simple_partitioner());
            });
        }

        windowAnchors.clear();
        for (int i = start; i < end; ++i) {
            checkCancelled(token);
            std::optional<MetricMatch> best = lookups[size_t(i - start)];
            for (int a : windowAnchors) {
                checkCancelled(token);
                const float d = distance(i, a);
                if (d > radius) continue;
                if (!best || d < best->distance || (d == best->distance && a < best->item)) best = MetricMatch{a, d};
            }
            if (best) {
                result.push_back(AnchorMatch{best->item, best->distance});
            } else {
                anchors.insert(i, distance, token);
                windowAnchors.push_back(i);
                result.push_back(AnchorMatch{i, 0.0f});
            }
            if (progress) progress(i + 1);
        }
    }
    checkCancelled(token);
    return result;
}

}  // namespace kerravine::AnchorGrouping
