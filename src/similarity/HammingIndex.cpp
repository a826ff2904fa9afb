#include "similarity/HammingIndex.h"

#include "platform/Errors.h"

#include <algorithm>
#include <array>
#include <bit>

namespace kerravine {

static int distance(uint64_t a, uint64_t b) { return std::popcount(a ^ b); }

static uint32_t blockOf(uint64_t hash, int b) { return static_cast<uint32_t>(hash >> (16 * b)) & 0xFFFF; }

// The 16-bit masks with at most k bits set, fewest first, for k = 0..3.
static const std::vector<uint16_t>& masksUpTo(int k) {
    static const auto table = [] {
        std::array<std::vector<uint16_t>, 4> t;
        for (int limit = 0; limit <= 3; ++limit)
            for (int bits = 0; bits <= limit; ++bits)
                for (uint32_t m = 0; m < 0x10000; ++m)
                    if (std::popcount(m) == bits) t[static_cast<size_t>(limit)].push_back(static_cast<uint16_t>(m));
        return t;
    }();
    return table[static_cast<size_t>(std::clamp(k, 0, 3))];
}

void HammingIndex::insert(uint64_t hash, int64_t value) {
    const auto append = [&] {
        if (blocks_.empty()) blocks_.assign(kBlocks, std::vector<std::vector<int32_t>>(1u << kBlockBits));
        const auto position = static_cast<int32_t>(nodes_.size());
        for (int b = 0; b < kBlocks; ++b) blocks_[static_cast<size_t>(b)][blockOf(hash, b)].push_back(position);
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
    switch (search) {
    case Search::tree:
        walkTree(hash, radius, token, out);
        break;
    case Search::flat:
        scanFlat(hash, radius, token, out);
        break;
    case Search::automatic:
    case Search::multiIndex:
        // Past radius 15 a block may differ in 4 bits: more probes than hashes, scan instead.
        if (radius < 16)
            probeBlocks(hash, radius, token, out);
        else
            scanFlat(hash, radius, token, out);
        break;
    }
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

void HammingIndex::probeBlocks(uint64_t hash, int radius, const std::stop_token& token,
                               std::vector<Candidate>& out) const {
    checkCancelled(token);
    const std::vector<uint16_t>& masks = masksUpTo(radius / kBlocks);
    std::vector<int32_t> found;
    for (int b = 0; b < kBlocks; ++b) {
        const auto& table = blocks_[static_cast<size_t>(b)];
        const uint32_t key = blockOf(hash, b);
        for (uint16_t m : masks) {
            const auto& bucket = table[key ^ m];
            for (int32_t position : bucket)
                if (distance(hashes_[static_cast<size_t>(position)], hash) <= radius) found.push_back(position);
        }
    }
    // A node near in several blocks is found once per block.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (int32_t position : found) {
        checkCancelled(token);
        const Node& node = nodes_[static_cast<size_t>(position)];
        const int d = distance(node.hash, hash);
        for (int64_t v : node.values) out.push_back({v, d});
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
