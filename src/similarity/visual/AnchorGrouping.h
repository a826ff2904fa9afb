// Anchor grouping: item 0 is an anchor; each later item joins the nearest earlier anchor
// within `radius` (inclusive, the smaller anchor on a tie) or becomes an anchor itself.
//
//   std::vector<AnchorMatch> m = AnchorGrouping::matches(n, 0.55f, 4, dist, progress, token);
//
// Items are handled in windows of 64: the anchors of earlier windows are searched in an
// AnchorMetricIndex by up to clamp(concurrency, 1, 4) parallel lookups, then one sequential
// pass compares each item with the anchors made earlier in its own window. The result is
// the sequential rule exactly, provided `distance` is a metric (see MetricIndex.h).
//
// `distance` is called from several threads at once; `progress(decided)` is called on the
// calling thread with 1, 2, ..., count. Throws Cancelled, or whatever `distance` throws,
// after every running lookup has ended; no partial result is returned.
#pragma once

#include <functional>
#include <stop_token>
#include <vector>

namespace kerravine {

struct AnchorMatch {
    int anchor = 0;      // the item's anchor; its own index for an anchor
    float distance = 0;  // to that anchor; 0 for an anchor
    friend bool operator==(const AnchorMatch&, const AnchorMatch&) = default;
};

namespace AnchorGrouping {

inline constexpr int kWindow = 64;
inline constexpr int kMaxLookups = 4;

using Distance = std::function<float(int, int)>;
using Progress = std::function<void(int)>;

std::vector<AnchorMatch> matches(int count, float radius, int concurrency, const Distance& distance,
                                 const Progress& progress, const std::stop_token& token = {});

}  // namespace AnchorGrouping

}  // namespace kerravine
