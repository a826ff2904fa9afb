#include "similarity/visual/PointIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace kerravine {
namespace {

AnchorGrouping::AnchorBounds randomPoints(int n, int dim, uint32_t seed, bool lattice) {
    AnchorGrouping::AnchorBounds b;
    b.dimension = dim;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    for (int i = 0; i < n * dim; ++i) b.points.push_back(lattice ? float(rng() % 3) : uni(rng));
    b.reach = [](float r) { return r; };
    return b;
}

// Every item within the radius is visited, at radii equal to a distance and just below it,
// whatever the number of blocks; lattice points put many items exactly on the radius.
TEST(PointIndexTest, VisitsExactlyTheItemsWithinTheRadius) {
    for (bool lattice : {false, true}) {
        for (int dim : {1, 3, 17}) {
            const int n = 300, queries = 40;
            const AnchorGrouping::AnchorBounds b = randomPoints(n + queries, dim, uint32_t(dim + lattice), lattice);
            PointIndex index(b);
            std::mt19937 rng(3);
            for (int count = 0; count < n; ++count) {
                index.insert(count, {});
                if (count % 37 != 0) continue;
                for (int q = n; q < n + queries; ++q) {
                    const float exact = b.bound(q, int(rng() % uint32_t(count + 1)));
                    for (float radius : {exact, std::nextafter(exact, 0.0f), 0.0f, 10.0f}) {
                        SCOPED_TRACE(testing::Message() << "dim " << dim << " items " << count + 1 << " radius " << radius);
                        std::vector<int> want, got;
                        std::set<int> touched;
                        for (int i = 0; i <= count; ++i)
                            if (b.bound(q, i) <= radius) want.push_back(i);
                        // Every visit is announced by a touch first.
                        index.within(q, radius, [&](int item) { touched.insert(item); }, [&](int item, float d) {
                            EXPECT_EQ(d, b.bound(q, item));
                            EXPECT_EQ(touched.count(item), 1u) << item;
                            got.push_back(item);
                            return radius;
                        }, {});
                        std::sort(got.begin(), got.end());
                        ASSERT_EQ(got, want);
                    }
                }
            }
            EXPECT_EQ(index.size(), n);
        }
    }
}

TEST(PointIndexTest, StoppedTokenCancels) {
    const AnchorGrouping::AnchorBounds b = randomPoints(40, 2, 1, false);
    PointIndex index(b);
    for (int i = 0; i < 39; ++i) index.insert(i, {});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(index.insert(39, stop.get_token()), Cancelled);
    EXPECT_EQ(index.size(), 39);
    EXPECT_THROW(index.within(39, 1.0f, [](int, float d) { return d; }, stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace kerravine
