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
// With AnchorBounds, a scan over cheap stand-in points (a contraction of the items, see
// PointIndex.h) takes the metric index's place, each lookup task taking kLookupBatch items
// together, and `distance` is computed only for the anchors whose points are near enough to
// matter, and (with a screen, `exceeds`) that a cheap test does not already put beyond the
// best distance so far. Since no pair within the radius is ever left out, the result is
// again the sequential rule exactly, for any `distance`.
//
// `distance` is called from several threads at once; `progress(decided)` is called on the
// calling thread with 1, 2, ..., count. Throws Cancelled, or whatever `distance` throws,
// after every running lookup has ended; no partial result is returned.
#pragma once

#include <cstddef>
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
// Items one lookup task takes together (see PointIndex::withinEach).
inline constexpr int kLookupBatch = 8;

using Distance = std::function<float(int, int)>;
using Progress = std::function<void(int)>;

// Stand-in points for the items: Euclidean in `dimension` dimensions, one row per item.
struct AnchorBounds {
    int dimension = 0;
    std::vector<float> points;  // count x dimension
    // reach(r): a distance between points that any two items with distance(a, b) <= r stay
    // within (rounding included). Non-decreasing in r; may be +infinity.
    std::function<float(float)> reach;
    // Optional, a cheap test tried before `distance`: exceeds(a, b, limit(r)) may be true only
    // when distance(a, b) > r (so never for a pair at or within r). `limit` is non-decreasing
    // and is evaluated only when the search's radius changes. Both set, or neither.
    std::function<float(float)> limit;
    std::function<bool(int, int, float)> exceeds;
    // Optional: a hint that `exceeds` or `distance` is about to read the item's data.
    std::function<void(int)> touch;

    const float* point(int item) const { return points.data() + size_t(item) * size_t(dimension); }
    // Summed in a fixed order, so bound(a, b) is bit-identical to bound(b, a).
    float bound(int a, int b) const;
};

std::vector<AnchorMatch> matches(int count, float radius, int concurrency, const Distance& distance,
                                 const Progress& progress, const std::stop_token& token = {});

// The same result, searched through `bounds` (which must hold `count` rows).
std::vector<AnchorMatch> matches(int count, float radius, int concurrency, const Distance& distance,
                                 const AnchorBounds& bounds, const Progress& progress,
                                 const std::stop_token& token = {});

}  // namespace AnchorGrouping

}  // namespace kerravine
