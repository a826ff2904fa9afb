// PointIndex: a growing set of items found by a range search over their stand-in points
// (Euclidean, a few dimensions), for the anchor grouping's pruning.
//
//   PointIndex index(bounds);                       // bounds outlives the index
//   index.insert(7, token);
//   index.within(12, 0.2f, [](int item, float d) { return 0.2f; }, token);
//
// Like AnchorMetricIndex, the items are kept as blocks of 2^i, each a k-d tree (median split
// of the widest coordinate, leaves of up to kLeafSize items with their points copied
// alongside), so an insertion mostly rebuilds small trees. A k-d tree bounds a subtree by
// the gaps along every coordinate crossed so far, which prunes far better than a
// vantage-point tree once the points have more than a handful of dimensions.
//
// Searches only read, so any number of threads may search one index at once; an insertion
// needs the index to itself. Throws Cancelled when `token` is stopped (checked per node).
#pragma once

#include "platform/Errors.h"
#include "similarity/visual/AnchorGrouping.h"
#include "similarity/visual/MetricIndex.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

namespace kerravine {

class PointIndex {
public:
    static constexpr int kLeafSize = 8;

    explicit PointIndex(const AnchorGrouping::AnchorBounds& bounds) : bounds_(bounds) {}

    void insert(int item, const std::stop_token& token) {
        checkCancelled(token);
        std::vector<int> carry{item};
        size_t slot = 0;
        for (; slot < blocks_.size() && blocks_[slot].has_value(); ++slot) {
            const std::vector<int>& older = blocks_[slot]->items;
            carry.insert(carry.begin(), older.begin(), older.end());
        }
        Tree tree = build(std::move(carry), token);  // before any slot changes
        if (slot == blocks_.size()) blocks_.emplace_back();
        blocks_[slot] = std::move(tree);
        for (size_t i = 0; i < slot; ++i) blocks_[i].reset();
        ++count_;
    }

    // Calls `visit(item, d)` for every item whose point lies within `radius` of the query's
    // (d = bounds.bound(query, item)), in no particular order. `visit` returns the radius to
    // go on with, which must not grow.
    template <class Visit>
    void within(int query, float radius, Visit&& visit, const std::stop_token& token) const {
        within(query, radius, [](int) {}, visit, token);
    }
    // The same, calling `touch(item)` for a leaf's items in reach before visiting any of them,
    // so their data can be fetched from memory together rather than one miss at a time.
    template <class Touch, class Visit>
    void within(int query, float radius, Touch&& touch, Visit&& visit, const std::stop_token& token) const {
        const float* q = bounds_.point(query);
        std::vector<float> offset(size_t(bounds_.dimension), 0.0f);
        for (size_t i = blocks_.size(); i-- > 0;) {
            checkCancelled(token);
            if (blocks_[i]) search(*blocks_[i], 0, q, 0.0f, offset.data(), radius, touch, visit, token);
        }
    }

    bool empty() const { return count_ == 0; }
    int64_t size() const { return count_; }

private:
    struct Node {
        int32_t begin = 0, end = 0;        // positions in Tree::items
        int32_t left = -1, right = -1;     // -1 for a leaf
        int32_t axis = 0;
        float split = 0;                   // left: coordinate <= split; right: >= split
    };
    struct Tree {
        std::vector<int> items;     // in leaf order
        std::vector<float> points;  // the items' points, in the same order
        std::vector<Node> nodes;    // root first
    };

    Tree build(std::vector<int> items, const std::stop_token& token) const {
        Tree t;
        t.items = std::move(items);
        t.nodes.reserve(2 * t.items.size() / kLeafSize + 1);
        split(t, 0, int32_t(t.items.size()), token);
        const int dims = bounds_.dimension;
        t.points.resize(t.items.size() * size_t(dims));
        for (size_t i = 0; i < t.items.size(); ++i)
            std::copy_n(bounds_.point(t.items[i]), dims, t.points.data() + i * size_t(dims));
        return t;
    }

    int32_t split(Tree& t, int32_t begin, int32_t end, const std::stop_token& token) const {
        checkCancelled(token);
        const int32_t index = int32_t(t.nodes.size());
        t.nodes.push_back(Node{begin, end});
        if (end - begin <= kLeafSize) return index;
        int axis = 0;
        float widest = -1;
        for (int k = 0; k < bounds_.dimension; ++k) {
            float lo = bounds_.point(t.items[size_t(begin)])[k], hi = lo;
            for (int32_t i = begin + 1; i < end; ++i) {
                const float v = bounds_.point(t.items[size_t(i)])[k];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            if (hi - lo > widest) widest = hi - lo, axis = k;
        }
        const int32_t mid = begin + (end - begin) / 2;
        // (coordinate, item) is a total order, so the tree does not depend on the library.
        auto key = [&](int item) { return std::pair(bounds_.point(item)[axis], item); };
        std::nth_element(t.items.begin() + begin, t.items.begin() + mid, t.items.begin() + end,
                         [&](int a, int b) { return key(a) < key(b); });
        const float at = bounds_.point(t.items[size_t(mid)])[axis];
        const int32_t left = split(t, begin, mid, token);
        const int32_t right = split(t, mid, end, token);
        Node& n = t.nodes[size_t(index)];
        n.left = left;
        n.right = right;
        n.axis = axis;
        n.split = at;
        return index;
    }

    // `lower` is the squared distance from the query to the node's box along the
    // coordinates crossed so far, `offset` those per-coordinate gaps.
    template <class Touch, class Visit>
    void search(const Tree& t, int32_t position, const float* q, float lower, float* offset, float& radius,
                Touch& touch, Visit& visit, const std::stop_token& token) const {
        checkCancelled(token);
        const float reach = radius + kMetricSlack;
        if (lower > reach * reach) return;
        const Node& n = t.nodes[size_t(position)];
        const int dims = bounds_.dimension;
        if (n.left < 0) {
            int32_t hit[kLeafSize];
            float hitDistance[kLeafSize];
            int hits = 0;
            for (int32_t i = n.begin; i < n.end; ++i) {
                const float* p = t.points.data() + size_t(i) * size_t(dims);
                float sum = 0;
                for (int k = 0; k < dims; ++k) {
                    const float d = q[k] - p[k];
                    sum += d * d;
                }
                if (sum > reach * reach) continue;
                // The same sum as AnchorBounds::bound, over the same (copied) values.
                hit[hits] = t.items[size_t(i)];
                hitDistance[hits++] = std::sqrt(sum);
                touch(t.items[size_t(i)]);
            }
            for (int h = 0; h < hits; ++h) {
                // The radius may have shrunk since the item was found.
                if (hitDistance[h] <= radius) radius = std::min(radius, static_cast<float>(visit(hit[h], hitDistance[h])));
            }
            return;
        }
        const float diff = q[n.axis] - n.split;
        const int32_t nearSide = diff < 0 ? n.left : n.right;
        const int32_t farSide = diff < 0 ? n.right : n.left;
        search(t, nearSide, q, lower, offset, radius, touch, visit, token);
        const float old = offset[n.axis];
        const float farLower = lower - old * old + diff * diff;
        const float now = radius + kMetricSlack;
        if (farLower > now * now) return;
        offset[n.axis] = diff;
        search(t, farSide, q, farLower, offset, radius, touch, visit, token);
        offset[n.axis] = old;
    }

    const AnchorGrouping::AnchorBounds& bounds_;
    std::vector<std::optional<Tree>> blocks_;
    int64_t count_ = 0;
};

}  // namespace kerravine
