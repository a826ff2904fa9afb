#include "similarity/HammingIndex.h"

#include "platform/Errors.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

namespace kerravine {
namespace {

using Candidates = std::vector<HammingIndex::Candidate>;
using Search = HammingIndex::Search;
constexpr Search kSearches[] = {Search::automatic, Search::tree, Search::flat, Search::multiIndex};

Candidates bruteForce(const std::vector<std::pair<uint64_t, int64_t>>& stored, uint64_t q, int radius) {
    Candidates out;
    for (auto [h, v] : stored) {
        const int d = std::popcount(h ^ q);
        if (d <= radius) out.push_back({v, d});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.value < b.value;
    });
    return out;
}

TEST(HammingIndex, AgreesWithBruteForceOnUniformAndClusteredHashes) {
    std::mt19937_64 rng(42);
    for (const bool clustered : {false, true}) {
        SCOPED_TRACE(clustered ? "clustered" : "uniform");
        std::vector<uint64_t> bases;
        for (int i = 0; i < 40; ++i) bases.push_back(test::randomHash(rng));
        const auto draw = [&] {
            if (!clustered) return rng() % 5 == 0 ? test::randomHash(rng) : rng();
            return test::flipBits(bases[rng() % bases.size()], static_cast<int>(rng() % 10), rng);
        };
        HammingIndex index;
        std::vector<std::pair<uint64_t, int64_t>> stored;
        for (int i = 0; i < 3000; ++i) {
            // Repeats of a hash and of a value both occur.
            const uint64_t h = (i > 0 && rng() % 10 == 0) ? stored[rng() % stored.size()].first : draw();
            const auto v = static_cast<int64_t>(rng() % 1000);
            index.insert(h, v);
            stored.emplace_back(h, v);
        }
        for (int q = 0; q < 150; ++q) {
            const uint64_t query = q % 3 == 0 ? stored[rng() % stored.size()].first : draw();
            const int radius = q % 17;
            const Candidates expected = bruteForce(stored, query, radius);
            for (const Search s : kSearches) {
                // Equal (distance, value) pairs may come in any order from the tree; the sort makes
                // them equal, duplicates included.
                ASSERT_EQ(index.candidates(query, radius, {}, s), expected) << "radius " << radius;
            }
        }
    }
}

TEST(HammingIndex, StatedCases) {
    const uint64_t q = 0xF0F0;
    struct Row {
        const char* what;
        std::vector<std::pair<uint64_t, int64_t>> inserts;
        int radius;
        Candidates expected;
    };
    const Row rows[] = {
        {"empty", {}, 63, {}},
        {"one hash twice", {{q, 3}, {q, 5}}, 0, {{3, 0}, {5, 0}}},
        {"closer first", {{q ^ 0b11, 7}, {q ^ 0b100, 9}}, 2, {{9, 1}, {7, 2}}},
        {"equal distance by value", {{q ^ 0b1, 8}, {q ^ 0b10, 2}, {q ^ 0b100, 5}}, 1, {{2, 1}, {5, 1}, {8, 1}}},
        {"nearest 5 bits away", {{q ^ 0b11111, 1}, {~q, 2}}, 4, {}},
        {"radius reaches exactly", {{q ^ 0b11111, 1}}, 5, {{1, 5}}},
    };
    for (const Row& r : rows) {
        for (const Search s : kSearches) {
            SCOPED_TRACE(std::string(r.what) + " search " + std::to_string(static_cast<int>(s)));
            HammingIndex index;
            for (auto [h, v] : r.inserts) index.insert(h, v);
            EXPECT_EQ(index.candidates(q, r.radius, {}, s), r.expected);
        }
    }
    HammingIndex twice;
    twice.insert(q, 3);
    twice.insert(q, 5);
    ASSERT_EQ(twice.nodes().size(), 1u);
    EXPECT_EQ(twice.nodes()[0].values, (std::vector<int64_t>{3, 5}));
}

TEST(HammingIndex, StoppedTokenThrowsOnlyWhenThereIsANode) {
    std::stop_source stop;
    stop.request_stop();
    HammingIndex index;
    for (const Search s : kSearches) EXPECT_TRUE(index.candidates(1, 8, stop.get_token(), s).empty());
    index.insert(1, 0);
    for (const Search s : kSearches) EXPECT_THROW((void)index.candidates(1, 8, stop.get_token(), s), Cancelled);
}

}  // namespace
}  // namespace kerravine
