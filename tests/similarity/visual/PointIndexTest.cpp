#include "similarity/visual/PointIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>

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

// The vector scan this processor runs and the SSE2 one find the same hits in the same order,
// over partial panels, several slabs and limits at and around some pair's own sum.
TEST(PointIndexTest, ScanVersionsAgree) {
    constexpr int kLanes = PointIndex::kLanes, kChunk = PointIndex::kChunk;
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    for (int dim : {1, 8, 13, 40}) {
        const int chunks = (dim + kChunk - 1) / kChunk, count = 8 * 9 + 5, panels = (count + kLanes - 1) / kLanes;
        std::vector<std::vector<float>> slabs(size_t(chunks), std::vector<float>(size_t(panels * kChunk * kLanes), 0.0f));
        std::vector<float> points;
        for (int i = 0; i < count; ++i) {
            for (int k = 0; k < dim; ++k) {
                const float v = i % 5 == 0 ? float(rng() % 3) : uni(rng);
                points.push_back(v);
                slabs[size_t(k / kChunk)][size_t(((i / kLanes) * kChunk + k % kChunk) * kLanes + i % kLanes)] = v;
            }
        }
        std::vector<const float*> slabData;
        for (const auto& slab : slabs) slabData.push_back(slab.data());
        const point_scan::Panels all{slabData.data(), chunks, count};
        for (int batch : {1, 2, 3, 8, 16}) {
            std::vector<float> queries(size_t(batch * chunks * kChunk), 0.0f), limits;
            for (int j = 0; j < batch; ++j) {
                const int item = int(rng() % uint32_t(count));
                std::copy_n(points.data() + item * dim, dim, queries.data() + j * chunks * kChunk);
                float sum = 0;  // to another item, summed as the scan sums
                const int other = int(rng() % uint32_t(count));
                for (int k = 0; k < dim; ++k) {
                    const float t = points[size_t(item * dim + k)] - points[size_t(other * dim + k)];
                    sum += t * t;
                }
                const float options[] = {sum, std::nextafter(sum, 0.0f), 0.0f, 0.5f * float(dim), 1e30f};
                limits.push_back(options[j % 5]);
            }
            for (auto [begin, end] : {std::pair<int64_t, int64_t>{0, panels}, {3, panels}, {2, 4}}) {
                SCOPED_TRACE(testing::Message() << "dim " << dim << " batch " << batch << " panels " << begin << ".." << end);
                std::vector<point_scan::Hit> a(size_t(batch * kLanes * (end - begin))), b(a.size());
                const size_t na = point_scan::scan(all, begin, end, queries.data(), batch, limits.data(), a.data());
                const size_t nb = point_scan::scanSse2(all, begin, end, queries.data(), batch, limits.data(), b.data());
                ASSERT_EQ(na, nb);
                for (size_t h = 0; h < na; ++h) {
                    ASSERT_EQ(a[h].query, b[h].query) << h;
                    ASSERT_EQ(a[h].position, b[h].position) << h;
                    ASSERT_LT(a[h].position, count);
                }
                if (begin == 0 && batch == 16) {
                    EXPECT_GT(na, 0u);
                }
            }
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

TEST(PointIndexTest, BatchesAreBounded) {
    const AnchorGrouping::AnchorBounds b = randomPoints(40, 2, 1, false);
    PointIndex index(b);
    for (int i = 0; i < 20; ++i) index.insert(i, {});
    std::vector<int> queries(PointIndex::kMaxBatch + 1, 30);
    std::vector<float> radii(queries.size(), 1.0f);
    const auto none = [](int) {};
    const auto keep = [](int, int, float d) { return d; };
    EXPECT_THROW(index.withinEach(queries, radii, none, keep, {}), std::invalid_argument);
    queries.pop_back();
    EXPECT_THROW(index.withinEach(queries, std::span(radii).first(3), none, keep, {}), std::invalid_argument);
    radii.pop_back();
    EXPECT_NO_THROW(index.withinEach(queries, radii, none, keep, {}));
}

}  // namespace
}  // namespace kerravine
