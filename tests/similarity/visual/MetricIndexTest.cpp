#include "similarity/visual/MetricIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

namespace kerravine {
namespace {

// Points in R^dim with Euclidean distance, accumulated in a fixed order so d(a,b) == d(b,a).
struct Points {
    int dim = 0;
    std::vector<float> coords;

    static Points random(int n, int dim, uint32_t seed, bool lattice) {
        Points p{dim, {}};
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        std::uniform_int_distribution<int> grid(0, 3);
        for (int i = 0; i < n * dim; ++i) p.coords.push_back(lattice ? float(grid(rng)) : uni(rng));
        return p;
    }
    int size() const { return int(coords.size()) / dim; }
    float operator()(int a, int b) const {
        double s = 0;
        for (int k = 0; k < dim; ++k) {
            const double t = double(coords[size_t(a * dim + k)]) - double(coords[size_t(b * dim + k)]);
            s += t * t;
        }
        return float(std::sqrt(s));
    }
};

std::optional<MetricMatch> bruteForce(const Points& p, int query, int count, float radius) {
    std::optional<MetricMatch> best;
    for (int i = 0; i < count; ++i) {
        const float d = p(query, i);
        if (d > radius) continue;
        if (!best || d < best->distance || (d == best->distance && i < best->item)) best = MetricMatch{i, d};
    }
    return best;
}

TEST(MetricIndexTest, OneItemTreeHasZeroSplitAndNoChildren) {
    const Points p = Points::random(1, 2, 1, false);
    const std::vector<int> items{0};
    const MetricIndex tree = MetricIndex::build(items, p, {});
    ASSERT_EQ(tree.nodes().size(), 1u);
    EXPECT_EQ(tree.nodes()[0].split, 0.0f);
    EXPECT_EQ(tree.nodes()[0].inner, MetricIndex::kNone);
    EXPECT_EQ(tree.nodes()[0].outer, MetricIndex::kNone);
    EXPECT_EQ(tree.nearest(0, 0.0f, p, {}), (MetricMatch{0, 0.0f}));
}

TEST(MetricIndexTest, EmptyIndexesFindNothing) {
    const Points p = Points::random(3, 2, 1, false);
    EXPECT_FALSE(MetricIndex::build(std::vector<int>{}, p, {}).nearest(0, 10.0f, p, {}));
    EXPECT_FALSE(AnchorMetricIndex{}.nearest(0, 10.0f, p, {}));
}

TEST(MetricIndexTest, SlotsFollowTheBinaryCounter) {
    const Points p = Points::random(8, 2, 3, false);
    AnchorMetricIndex index;
    for (int i = 0; i < 4; ++i) index.insert(i, p, {});
    ASSERT_EQ(index.blocks().size(), 3u);
    EXPECT_FALSE(index.blocks()[0]);
    EXPECT_FALSE(index.blocks()[1]);
    ASSERT_TRUE(index.blocks()[2]);
    EXPECT_EQ(index.blocks()[2]->items, (std::vector<int>{0, 1, 2, 3}));
    // The newest item is the vantage of the rebuilt tree.
    EXPECT_EQ(index.blocks()[2]->tree.nodes()[size_t(*index.blocks()[2]->tree.root())].item, 3);

    index.insert(4, p, {});
    ASSERT_TRUE(index.blocks()[0]);
    EXPECT_EQ(index.blocks()[0]->items, (std::vector<int>{4}));
    for (int i = 5; i < 8; ++i) index.insert(i, p, {});
    for (size_t s = 0; s < index.blocks().size(); ++s) EXPECT_EQ(index.blocks()[s].has_value(), s == 3) << s;
}

struct BruteCase {
    int dim;
    bool lattice;
    int count;
};

class MetricIndexBruteForceTest : public testing::TestWithParam<BruteCase> {};

// Both indexes answer exactly as a scan of every item, ties included (lattice points give
// many exact ties), at radii taken from real distances and just below them.
TEST_P(MetricIndexBruteForceTest, MatchesBruteForce) {
    const BruteCase c = GetParam();
    const int queries = 60;
    const Points p = Points::random(c.count + queries, c.dim, uint32_t(c.dim * 31 + c.count), c.lattice);
    std::vector<int> items(size_t(c.count));
    std::iota(items.begin(), items.end(), 0);
    const MetricIndex tree = MetricIndex::build(items, p, {});
    AnchorMetricIndex anchors;
    for (int i : items) anchors.insert(i, p, {});

    std::mt19937 rng(7);
    for (int q = c.count; q < c.count + queries; ++q) {
        const float exact = p(q, int(rng() % uint32_t(c.count)));
        for (float radius : {exact, std::nextafter(exact, 0.0f), exact * 0.5f, 1e9f}) {
            SCOPED_TRACE(testing::Message() << "query " << q << " radius " << radius);
            const auto expected = bruteForce(p, q, c.count, radius);
            EXPECT_EQ(tree.nearest(q, radius, p, {}), expected);
            EXPECT_EQ(anchors.nearest(q, radius, p, {}), expected);
        }
        // A query that is an item finds itself (or a smaller item at distance 0).
        const int self = q - c.count;
        EXPECT_EQ(anchors.nearest(self, 0.0f, p, {}), bruteForce(p, self, c.count, 0.0f));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MetricIndexBruteForceTest,
                         testing::Values(BruteCase{8, false, 300}, BruteCase{128, false, 200},
                                         BruteCase{3, true, 257}, BruteCase{8, true, 100},
                                         BruteCase{2, false, 1}, BruteCase{2, false, 2}));

TEST(MetricIndexTest, EqualDistancesInDifferentBlocksGiveTheSmallerItem) {
    // Items 0..2 on a line around query 3: items 0 and 2 are both at distance 1.
    Points p{1, {-1.0f, 5.0f, 1.0f, 0.0f}};
    AnchorMetricIndex index;
    for (int i = 0; i < 3; ++i) index.insert(i, p, {});  // slot 1 {0,1}, slot 0 {2}
    EXPECT_EQ(index.nearest(3, 2.0f, p, {}), (MetricMatch{0, 1.0f}));
}

TEST(MetricIndexTest, FailedInsertLeavesTheIndexUnchanged) {
    const Points p = Points::random(8, 4, 5, false);
    AnchorMetricIndex index;
    for (int i = 0; i < 7; ++i) index.insert(i, p, {});  // slots 0, 1, 2 all full
    int calls = 0;
    auto failing = [&](int a, int b) {
        if (++calls == 5) throw std::runtime_error("disk gone");
        return p(a, b);
    };
    EXPECT_THROW(index.insert(7, failing, {}), std::runtime_error);
    ASSERT_EQ(index.blocks().size(), 3u);
    for (size_t s = 0; s < 3; ++s) EXPECT_EQ(index.blocks()[s]->items.size(), size_t(1) << s);
    EXPECT_EQ(index.size(), 7);
    EXPECT_EQ(index.nearest(7, 1e9f, p, {}), bruteForce(p, 7, 7, 1e9f));
}

TEST(MetricIndexTest, StoppedTokenCancels) {
    const Points p = Points::random(16, 2, 9, false);
    AnchorMetricIndex index;
    for (int i = 0; i < 15; ++i) index.insert(i, p, {});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(index.insert(15, p, stop.get_token()), Cancelled);
    EXPECT_EQ(index.size(), 15);
    EXPECT_THROW((void)index.nearest(15, 1.0f, p, stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace kerravine
