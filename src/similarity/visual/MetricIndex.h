// Metric indexes: nearest item within a radius under a distance only the caller knows.
//
//   MetricIndex        a vantage-point tree over a fixed list of items
//   AnchorMetricIndex  a growing set kept as trees of 2^i items, like the digits of a
//                      binary counter, so an insertion mostly rebuilds small trees
//
//   AnchorMetricIndex anchors;
//   anchors.insert(7, dist, token);
//   std::optional<MetricMatch> m = anchors.nearest(12, 0.55f, dist, token);
//
// Items are ints (positions in the caller's list). `dist(a, b)` returns a float and may
// throw. The searches prune by the triangle inequality, so the distance MUST be a metric:
// d(x, x) = 0, symmetric, non-negative, finite and obeying the triangle inequality (up to
// float rounding, which kMetricSlack absorbs). A non-metric distance silently misses items.
//
// Ties go to the smaller item. Every operation throws Cancelled when `token` is stopped and
// passes on any exception of `dist`; a failed insert leaves the index as it was.
// Searches only read, so any number of threads may search one index at once; an insertion
// needs the index to itself.
#pragma once

#include "platform/Errors.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

namespace kerravine {

// A subtree whose lower bound equals the best distance is still searched; the slack also
// covers float rounding in the triangle inequality.
inline constexpr float kMetricSlack = 1e-5f;

struct MetricMatch {
    int item = 0;
    float distance = 0;
    friend bool operator==(const MetricMatch&, const MetricMatch&) = default;
};

class MetricIndex {
public:
    static constexpr int32_t kNone = -1;

    struct Node {
        int item = 0;
        float split = 0;        // median distance from `item` to the items below it
        int32_t inner = kNone;  // items at distance <= split
        int32_t outer = kNone;  // items at distance >= split
    };

    MetricIndex() = default;

    // The tree over `items`; the vantage of each (sub)tree is the last item of its list.
    template <class Dist>
    static MetricIndex build(std::span<const int> items, Dist&& dist, const std::stop_token& token) {
        MetricIndex index;
        index.nodes_.reserve(items.size());
        const int32_t root = index.buildList(std::vector<int>(items.begin(), items.end()), dist, token);
        if (root != kNone) index.root_ = root;
        return index;
    }

    // The nearest item with distance <= radius (smaller item on a tie), or nothing.
    template <class Dist>
    std::optional<MetricMatch> nearest(int query, float radius, Dist&& dist, const std::stop_token& token) const;

    const std::vector<Node>& nodes() const { return nodes_; }
    std::optional<int32_t> root() const { return root_; }
    bool empty() const { return !root_.has_value(); }

private:
    template <class Dist>
    int32_t buildList(std::vector<int> list, Dist& dist, const std::stop_token& token);

    std::vector<Node> nodes_;  // children before their parent
    std::optional<int32_t> root_;
};

class AnchorMetricIndex {
public:
    struct Block {
        std::vector<int> items;
        MetricIndex tree;
    };

    // Adds `item`; the block it lands in is rebuilt with `item` as its vantage.
    template <class Dist>
    void insert(int item, Dist&& dist, const std::stop_token& token);

    // As MetricIndex::nearest, over every item inserted so far.
    template <class Dist>
    std::optional<MetricMatch> nearest(int query, float radius, Dist&& dist, const std::stop_token& token) const;

    // Slot i is empty or holds exactly 2^i items.
    const std::vector<std::optional<Block>>& blocks() const { return blocks_; }
    int64_t size() const { return count_; }

private:
    std::vector<std::optional<Block>> blocks_;
    int64_t count_ = 0;
};

// ---- implementation ----

namespace metric_detail {
// Replaces `best` when `candidate` is nearer, or as near with a smaller item.
inline bool better(const MetricMatch& candidate, const std::optional<MetricMatch>& best) {
    if (!best) return true;
    if (candidate.distance != best->distance) return candidate.distance < best->distance;
    return candidate.item < best->item;
}
}  // namespace metric_detail

template <class Dist>
int32_t MetricIndex::buildList(std::vector<int> list, Dist& dist, const std::stop_token& token) {
    checkCancelled(token);
    if (list.empty()) return kNone;
    const int vantage = list.back();
    const size_t k = list.size() - 1;
    std::vector<std::pair<float, int>> pairs;
    pairs.reserve(k);
    for (size_t i = 0; i < k; ++i) pairs.emplace_back(static_cast<float>(dist(vantage, list[i])), list[i]);
    // (distance, item) is a total key, so the order is the same as any stable sort's.
    std::sort(pairs.begin(), pairs.end());
    const size_t m = k / 2;
    const float split = k == 0 ? 0.0f : pairs[m].first;

    std::vector<int> innerItems, outerItems;
    innerItems.reserve(m);
    outerItems.reserve(k - m);
    for (size_t i = 0; i < k; ++i) (i < m ? innerItems : outerItems).push_back(pairs[i].second);
    pairs = {};
    list = {};

    const int32_t inner = buildList(std::move(innerItems), dist, token);
    const int32_t outer = buildList(std::move(outerItems), dist, token);
    nodes_.push_back(Node{vantage, split, inner, outer});
    return static_cast<int32_t>(nodes_.size() - 1);
}

template <class Dist>
std::optional<MetricMatch> MetricIndex::nearest(int query, float radius, Dist&& dist,
                                                const std::stop_token& token) const {
    if (!root_) return std::nullopt;
    std::vector<std::pair<int32_t, float>> stack;  // (node, lower bound)
    stack.reserve(64);
    stack.emplace_back(*root_, 0.0f);
    float best = radius;
    std::optional<MetricMatch> found;
    while (!stack.empty()) {
        const auto [position, lower] = stack.back();
        stack.pop_back();
        checkCancelled(token);
        if (lower > best + kMetricSlack) continue;
        const Node& node = nodes_[static_cast<size_t>(position)];
        const float d = static_cast<float>(dist(query, node.item));
        if (d <= radius && metric_detail::better({node.item, d}, found)) {
            found = MetricMatch{node.item, d};
            best = d;
        }
        const float innerLower = std::max(lower, std::max(d - node.split, 0.0f));
        const float outerLower = std::max(lower, std::max(node.split - d, 0.0f));
        const float bound = best + kMetricSlack;
        auto push = [&](int32_t child, float childLower) {
            if (child != kNone && childLower <= bound) stack.emplace_back(child, childLower);
        };
        // The side with the smaller bound is popped next; the inner side on a tie.
        if (innerLower <= outerLower) {
            push(node.outer, outerLower);
            push(node.inner, innerLower);
        } else {
            push(node.inner, innerLower);
            push(node.outer, outerLower);
        }
    }
    return found;
}

template <class Dist>
void AnchorMetricIndex::insert(int item, Dist&& dist, const std::stop_token& token) {
    checkCancelled(token);
    std::vector<int> carry{item};
    size_t slot = 0;
    for (; slot < blocks_.size() && blocks_[slot].has_value(); ++slot) {
        checkCancelled(token);
        const std::vector<int>& older = blocks_[slot]->items;
        carry.insert(carry.begin(), older.begin(), older.end());
    }
    // Build first: a failure here leaves every slot as it was.
    MetricIndex tree = MetricIndex::build(carry, dist, token);
    if (slot == blocks_.size()) blocks_.emplace_back();
    blocks_[slot] = Block{std::move(carry), std::move(tree)};
    for (size_t i = 0; i < slot; ++i) blocks_[i].reset();
    ++count_;
}

template <class Dist>
std::optional<MetricMatch> AnchorMetricIndex::nearest(int query, float radius, Dist&& dist,
                                                      const std::stop_token& token) const {
    std::optional<MetricMatch> best;
    // Largest (oldest) blocks first; later blocks search only within the best so far.
    for (size_t i = blocks_.size(); i-- > 0;) {
        checkCancelled(token);
        if (!blocks_[i]) continue;
        const float r = best ? best->distance : radius;
        const std::optional<MetricMatch> m = blocks_[i]->tree.nearest(query, r, dist, token);
        if (m && metric_detail::better(*m, best)) best = m;
    }
    return best;
}

}  // namespace kerravine
