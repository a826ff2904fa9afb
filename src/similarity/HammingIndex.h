// HammingIndex: 64-bit hashes under the Hamming distance, queried by radius.
//
//   HammingIndex index;
//   index.insert(hash, groupPosition);
//   for (auto [value, distance] : index.candidates(query, 8, token)) ...
//
// A BK-tree stored flat: nodes are only appended, children are found by their distance to
// the parent, and one node holds every value inserted under its hash. Fingerprint hashes
// (31 of 63 bits set) sit 32 +- 4 bits apart, so the tree's distance window d +- radius
// covers nearly every child and the walk visits most nodes, pointer by pointer. Queries
// therefore go by default through a multi-index table over the same nodes: the hash is cut
// into four 16-bit blocks, and a hash within `radius` agrees with the query in some block
// to within radius / 4 bits, so only the buckets that near to one of the query's blocks
// are read. A contiguous popcount scan is the third search. All return the same list.
//
// A plain value: one writer, or any number of concurrent readers of a const index.
#pragma once

#include <cstdint>
#include <stop_token>
#include <utility>
#include <vector>

// Hot popcount loops get a clone for CPUs with the POPCNT instruction (the x86-64 baseline
// lacks it, and the library fallback is a function call per hash).
// Not under AddressSanitizer: exceptions thrown inside its instrumented clones do not unwind.
// Not under ThreadSanitizer: the clones' resolver runs before its runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define KERRAVINE_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define KERRAVINE_POPCNT_CLONES
#endif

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

    enum class Search { automatic, tree, flat, multiIndex };

    void insert(uint64_t hash, int64_t value);

    // Every stored value whose hash lies within `radius` of `hash`, sorted by distance, then
    // value. Throws Cancelled when `token` is stopped, checked for each node (or block of
    // hashes) examined; an empty index returns at once without checking.
    std::vector<Candidate> candidates(uint64_t hash, int radius, const std::stop_token& token = {},
                                      Search search = Search::automatic) const;

    const std::vector<Node>& nodes() const { return nodes_; }
    bool empty() const { return nodes_.empty(); }

private:
    KERRAVINE_POPCNT_CLONES void walkTree(uint64_t hash, int radius, const std::stop_token& token,
                                          std::vector<Candidate>& out) const;
    KERRAVINE_POPCNT_CLONES void scanFlat(uint64_t hash, int radius, const std::stop_token& token,
                                          std::vector<Candidate>& out) const;
    KERRAVINE_POPCNT_CLONES void probeBlocks(uint64_t hash, int radius, const std::stop_token& token,
                                             std::vector<Candidate>& out) const;

    static constexpr int kBlocks = 4;
    static constexpr int kBlockBits = 16;

    std::vector<Node> nodes_;
    std::vector<uint64_t> hashes_;  // hashes_[i] == nodes_[i].hash
    // blocks_[b][key]: positions of the nodes whose block b equals key; made on first insert.
    std::vector<std::vector<std::vector<int32_t>>> blocks_;
};

}  // namespace kerravine
