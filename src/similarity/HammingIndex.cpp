#include "similarity/HammingIndex.h"

#include "platform/Errors.h"

#include <algorithm>
#include <bit>

namespace kerravine {

static int distance(uint64_t a, uint64_t b) { return std::popcount(a ^ b); }

void HammingIndex::insert(uint64_t hash, int64_t value) {
    const auto append = [&] {
        nodes_.push_back(Node{hash, {value}, {}});
        hashes_.push_back(hash);
    };
    if (nodes_.empty()) {
        append();
        return;
    }
    size_t at = 0;
    for (;;) {
        Node& node = nodes_[at];
        if (node.hash == hash) {
            node.values.push_back(value);
            return;
        }
        const auto d = static_cast<uint8_t>(distance(node.hash, hash));
        auto it = std::lower_bound(node.children.begin(), node.children.end(), d,
                                   [](const auto& child, uint8_t key) { return child.first < key; });
        if (it != node.children.end() && it->first == d) {
            at = static_cast<size_t>(it->second);
            continue;
        }
        node.children.insert(it, {d, static_cast<int32_t>(nodes_.size())});
        append();  // may reallocate nodes_: `node` is not used after this
        return;
    }
}

std::vector<HammingIndex::Candidate> HammingIndex::candidates(uint64_t hash, int radius, const std::stop_token& token,
                                                              Search search) const {
    std::vector<Candidate> out;
    if (nodes_.empty() || radius < 0) return out;
    const bool useTree = search == Search::tree || (search == Search::automatic && radius <= kTreeRadiusLimit);
    if (useTree)
        walkTree(hash, radius, token, out);
    else
        scanFlat(hash, radius, token, out);
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.value < b.value;
    });
    return out;
}

void HammingIndex::walkTree(uint64_t hash, int radius, const std::stop_token& token, std::vector<Candidate>& out) const {
    std::vector<int32_t> stack{0};
    while (!stack.empty()) {
        const Node& node = nodes_[static_cast<size_t>(stack.back())];
        stack.pop_back();
        checkCancelled(token);
        const int d = distance(node.hash, hash);
        if (d <= radius)
            for (int64_t v : node.values) out.push_back({v, d});
        const int lo = d - radius;
        const int hi = d + radius;
        auto it = std::lower_bound(node.children.begin(), node.children.end(), lo,
                                   [](const auto& child, int key) { return child.first < key; });
        for (; it != node.children.end() && it->first <= hi; ++it) stack.push_back(it->second);
    }
}

void HammingIndex::scanFlat(uint64_t hash, int radius, const std::stop_token& token, std::vector<Candidate>& out) const {
    // Cancellation per block keeps the check off the popcount loop.
    constexpr size_t kBlock = 4096;
    const uint64_t* hashes = hashes_.data();
    const size_t n = hashes_.size();
    for (size_t start = 0; start < n; start += kBlock) {
        checkCancelled(token);
        const size_t end = std::min(n, start + kBlock);
        for (size_t i = start; i < end; ++i) {
            const int d = distance(hashes[i], hash);
            if (d > radius) continue;
            for (int64_t v : nodes_[i].values) out.push_back({v, d});
        }
    }
}

}  // namespace kerravine
