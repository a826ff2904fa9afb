// HammingIndex: 64-bit hashes under the Hamming distance, queried by radius.
//
//   HammingIndex index;
//   index.insert(hash, groupPosition);
//   for (auto [value, distance] : index.candidates(query, 8, token)) ...
//
// A BK-tree stored flat: nodes are only appended, children are found by their distance to
// the parent, and one node holds every value inserted under its hash. The same distinct
// hashes also sit in one contiguous array, which a query with a wide radius scans with
// popcount instead of walking the tree: at radius 8 and more the tree's distance window
// covers almost every child, so the walk would visit nearly every node anyway, pointer by
// pointer. Both searches return the same list.
//
// A plain value: one writer, or any number of concurrent readers of a const index.
#pragma once

#include <cstdint>
#include <stop_token>
#include <utility>
#include <vector>

namespace kerravine {

class HammingIndex {
public:
    struct Node {
        uint64_t hash = 0;
        std::vector<int64_t> values;                         // in insertion order, repeats kept
        std::vector<std::pair<uint8_t, int32_t>> children;  // (distance, node position), by distance
    };

    struct Candidate {
        int64_t value = 0;
        int distance = 0;
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    enum class Search { automatic, tree, flat };

    // Widest radius for which `automatic` walks the tree.
    static constexpr int kTreeRadiusLimit = 4;

    void insert(uint64_t hash, int64_t value);

    // Every stored value whose hash lies within `radius` of `hash`, sorted by distance, then
    // value. Throws Cancelled when `token` is stopped, checked for each node (or block of
    // hashes) examined; an empty index returns at once without checking.
    std::vector<Candidate> candidates(uint64_t hash, int radius, const std::stop_token& token = {},
                                      Search search = Search::automatic) const;

    const std::vector<Node>& nodes() const { return nodes_; }
    bool empty() const { return nodes_.empty(); }

private:
    void walkTree(uint64_t hash, int radius, const std::stop_token& token, std::vector<Candidate>& out) const;
    void scanFlat(uint64_t hash, int radius, const std::stop_token& token, std::vector<Candidate>& out) const;

    std::vector<Node> nodes_;
    std::vector<uint64_t> hashes_;  // hashes_[i] == nodes_[i].hash
};

}  // namespace kerravine
