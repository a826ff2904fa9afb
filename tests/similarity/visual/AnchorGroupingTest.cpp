#include "similarity/visual/AnchorGrouping.h"

#include "platform/Errors.h"
#include "similarity/visual/PrintProjection.h"
#include "SyntheticPrints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace kerravine {
namespace {

// Euclidean points; lattice coordinates force exact ties between anchors.
struct Points {
    int dim = 3;
    std::vector<float> c;
    static Points make(int n, uint32_t seed, bool lattice) {
        Points p;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        for (int i = 0; i < n * p.dim; ++i) p.c.push_back(lattice ? float(rng() % 3) : uni(rng));
        return p;
    }
    float operator()(int a, int b) const {
        double s = 0;
        for (int k = 0; k < dim; ++k) {
            const double t = double(c[size_t(a * dim + k)]) - double(c[size_t(b * dim + k)]);
            s += t * t;
        }
        return float(std::sqrt(s));
    }
};

// The rule itself: nearest earlier anchor within the radius, the smaller one on a tie.
std::vector<AnchorMatch> sequentialOracle(int count, float radius, const Points& p) {
    std::vector<AnchorMatch> out;
    std::vector<int> anchors;
    for (int i = 0; i < count; ++i) {
        std::optional<AnchorMatch> best;
        for (int a : anchors) {
            const float d = p(i, a);
            if (d <= radius && (!best || d < best->distance)) best = AnchorMatch{a, d};
        }
        if (best) {
            out.push_back(*best);
        } else {
            anchors.push_back(i);
            out.push_back({i, 0.0f});
        }
    }
    return out;
}

TEST(AnchorGroupingTest, EqualsTheSequentialRule) {
    for (bool lattice : {false, true}) {
        for (int count : {0, 1, 63, 64, 65, 128, 129, 300}) {
            const Points p = Points::make(std::max(count, 1), uint32_t(count + lattice), lattice);
            for (float radius : {0.0f, 0.2f, 0.5f, 1.0f, 1.5f}) {
                const auto expected = sequentialOracle(count, radius, p);
                for (int concurrency : {0, 1, 2, 3, 4, 10}) {
                    SCOPED_TRACE(testing::Message() << "lattice " << lattice << " count " << count << " radius "
                                                    << radius << " concurrency " << concurrency);
                    std::vector<int> seen;
                    const auto got = AnchorGrouping::matches(count, radius, concurrency, p,
                                                             [&](int n) { seen.push_back(n); });
                    ASSERT_EQ(got, expected);
                    ASSERT_EQ(int(seen.size()), count);
                    for (int i = 0; i < count; ++i) ASSERT_EQ(seen[size_t(i)], i + 1);
                }
            }
        }
    }
}

TEST(AnchorGroupingTest, EmptyCallsNothing) {
    int calls = 0;
    auto dist = [&](int, int) { return float(++calls); };
    EXPECT_TRUE(AnchorGrouping::matches(0, 1.0f, 4, dist, [&](int) { ++calls; }).empty());
    EXPECT_TRUE(AnchorGrouping::matches(-3, 1.0f, 4, dist, [&](int) { ++calls; }).empty());
    EXPECT_EQ(calls, 0);
}

TEST(AnchorGroupingTest, RadiusIsInclusive) {
    auto dist = [](int a, int b) { return a == b ? 0.0f : 0.3f; };
    EXPECT_EQ(AnchorGrouping::matches(2, 0.3f, 1, dist, {}), (std::vector<AnchorMatch>{{0, 0.0f}, {0, 0.3f}}));
    EXPECT_EQ(AnchorGrouping::matches(2, std::nextafter(0.3f, 0.0f), 1, dist, {}),
              (std::vector<AnchorMatch>{{0, 0.0f}, {1, 0.0f}}));
}

// Items on a line 10 apart are all anchors at radius 5; a few are moved between them.
TEST(AnchorGroupingTest, TiesKeepTheOlderAnchor) {
    std::vector<float> x(130);
    for (int i = 0; i < 130; ++i) x[size_t(i)] = 10.0f * float(i);
    x[65] = 635.0f;  // 5 from anchor 63 (older window) and 5 from anchor 64 (its own window)
    x[66] = 641.0f;  // nearer to the same-window anchor 64
    x[67] = 5.0f;    // 5 from anchors 0 and 1, both in the index
    auto dist = [&](int a, int b) { return std::fabs(x[size_t(a)] - x[size_t(b)]); };
    for (int concurrency : {1, 4}) {
        const auto got = AnchorGrouping::matches(130, 5.0f, concurrency, dist, {});
        EXPECT_EQ(got[64], (AnchorMatch{64, 0.0f}));
        EXPECT_EQ(got[65], (AnchorMatch{63, 5.0f}));
        EXPECT_EQ(got[66], (AnchorMatch{64, 1.0f}));
        EXPECT_EQ(got[67], (AnchorMatch{0, 5.0f}));
    }
}

TEST(AnchorGroupingTest, ThrowingDistanceGivesNoResult) {
    const Points p = Points::make(200, 3, false);
    std::atomic<int> calls = 0;
    auto dist = [&](int a, int b) {
        if (++calls == 500) throw std::runtime_error("broken print");
        return p(a, b);
    };
    EXPECT_THROW(AnchorGrouping::matches(200, 0.1f, 4, dist, {}), std::runtime_error);
}

// A stop requested during a window's lookups ends the call only after every lookup that
// was running has returned.
TEST(AnchorGroupingTest, CancellationWaitsForRunningLookups) {
    const Points p = Points::make(256, 4, false);
    std::stop_source stop;
    std::atomic<int> active = 0, calls = 0;
    auto dist = [&](int a, int b) {
        ++active;
        if (++calls == 3000) stop.request_stop();
        if (calls > 3000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const float d = p(a, b);
        --active;
        return d;
    };
    bool threw = false;
    try {
        (void)AnchorGrouping::matches(256, 0.01f, 4, dist, {}, stop.get_token());
    } catch (const Cancelled&) {
        threw = true;
        EXPECT_EQ(active.load(), 0);
    }
    EXPECT_TRUE(threw);
}

// Stand-in points for Points: its first `dim` coordinates (a contraction), or all of them
// (the bound equals the distance, so items at the radius are at the reach too).
AnchorGrouping::AnchorBounds firstCoordinates(const Points& p, int count, int dim) {
    AnchorGrouping::AnchorBounds b;
    b.dimension = dim;
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < dim; ++k) b.points.push_back(p.c[size_t(i * p.dim + k)]);
    // Float sums against Points' double ones: a relative margin covers the rounding.
    b.reach = [](float r) { return r * (1.0f + 1e-6f) + 1e-7f; };
    return b;
}

TEST(AnchorGroupingTest, BoundedSearchEqualsTheSequentialRule) {
    for (bool lattice : {false, true}) {
        for (int count : {0, 1, 63, 64, 65, 129, 300}) {
            const Points p = Points::make(std::max(count, 1), uint32_t(count + lattice), lattice);
            for (int dim : {1, 2, 3}) {
                const AnchorGrouping::AnchorBounds bounds = firstCoordinates(p, count, dim);
                for (float radius : {0.0f, 0.2f, 0.5f, 1.0f, 1.5f}) {
                    const auto expected = sequentialOracle(count, radius, p);
                    for (int concurrency : {0, 1, 2, 3, 4, 10}) {
                        SCOPED_TRACE(testing::Message() << "lattice " << lattice << " count " << count << " dim "
                                                        << dim << " radius " << radius << " concurrency "
                                                        << concurrency);
                        std::vector<int> seen;
                        const auto got = AnchorGrouping::matches(count, radius, concurrency, p, bounds,
                                                                 [&](int n) { seen.push_back(n); });
                        ASSERT_EQ(got, expected);
                        ASSERT_EQ(int(seen.size()), count);
                        for (int i = 0; i < count; ++i) ASSERT_EQ(seen[size_t(i)], i + 1);
                    }
                }
            }
        }
    }
}

// Only pairs whose points lie within reach of the radius are ever compared.
TEST(AnchorGroupingTest, BoundedSearchComparesOnlyPairsInReach) {
    const Points p = Points::make(400, 9, false);
    const AnchorGrouping::AnchorBounds bounds = firstCoordinates(p, 400, 2);
    std::mutex mutex;
    std::set<std::pair<int, int>> compared;
    auto dist = [&](int a, int b) {
        std::lock_guard lock(mutex);
        compared.insert({a, b});
        return p(a, b);
    };
    (void)AnchorGrouping::matches(400, 0.1f, 4, dist, bounds, {});
    ASSERT_FALSE(compared.empty());
    for (const auto& [a, b] : compared) EXPECT_LE(bounds.bound(a, b), bounds.reach(0.1f)) << a << " " << b;
    EXPECT_LT(compared.size(), 400u * 50u);  // the plain pass would compare with every anchor
}

TEST(AnchorGroupingTest, BoundsMustCoverEveryItem) {
    const Points p = Points::make(10, 1, false);
    AnchorGrouping::AnchorBounds bounds = firstCoordinates(p, 9, 2);
    EXPECT_THROW(AnchorGrouping::matches(10, 0.5f, 1, p, bounds, {}), std::invalid_argument);
    bounds = firstCoordinates(p, 10, 2);
    bounds.reach = {};
    EXPECT_THROW(AnchorGrouping::matches(10, 0.5f, 1, p, bounds, {}), std::invalid_argument);
}

// The sequential rule over feature prints, with the scan's distance.
std::vector<AnchorMatch> printOracle(const std::vector<FeaturePrintPtr>& prints, float radius) {
    std::vector<AnchorMatch> out;
    std::vector<int> anchors;
    for (int i = 0; i < int(prints.size()); ++i) {
        std::optional<AnchorMatch> best;
        for (int a : anchors) {
            const float d = featureDistance(*prints[size_t(i)], *prints[size_t(a)]);
            if (d <= radius && (!best || d < best->distance)) best = AnchorMatch{a, d};
        }
        if (best) {
            out.push_back(*best);
        } else {
            anchors.push_back(i);
            out.push_back({i, 0.0f});
        }
    }
    return out;
}

void expectProjectedGroupingExact(const std::vector<FeaturePrintPtr>& prints, std::vector<float> radii) {
    const int n = int(prints.size());
    const AnchorGrouping::AnchorBounds bounds = printBounds(prints);
    auto dist = [&](int a, int b) { return featureDistance(*prints[size_t(a)], *prints[size_t(b)]); };
    int grouped = 0;
    for (float radius : radii) {
        const auto expected = printOracle(prints, radius);
        for (const AnchorMatch& m : expected) grouped += m.distance > 0;
        for (int concurrency : {1, 2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << "radius " << radius << " concurrency " << concurrency);
            ASSERT_EQ(AnchorGrouping::matches(n, radius, concurrency, dist, bounds, {}), expected);
        }
    }
    EXPECT_GT(grouped, 0);  // the radii group something, so the test can see a miss
}

// Library-like prints at the level radii and at radii that equal some pair's distance.
TEST(AnchorGroupingTest, ProjectedPrintsGroupExactlyAsTheSequentialRule) {
    const std::vector<FeaturePrintPtr>& prints = synthetic_prints::syntheticLibrary(700);
    std::vector<float> radii = {0.0f, 0.30f, 0.55f, 0.70f, 1.2f, 2.0f};
    std::mt19937 rng(5);
    for (int k = 0; k < 4; ++k) {
        const float d = featureDistance(*prints[rng() % 700], *prints[rng() % 700]);
        radii.push_back(d);
    }
    // Distances of matches at the loose radius: each is then exactly at the radius.
    const auto loose = printOracle(prints, 0.70f);
    for (size_t i = 0, taken = 0; i < loose.size() && taken < 12; i += 7)
        if (loose[i].distance > 0) radii.push_back(loose[i].distance), ++taken;
    expectProjectedGroupingExact(prints, radii);
}

// Libraries of a few thousand prints of both shapes, in shuffled orders, at every level:
// the search over projected points batches its lookups and stops each scan early, and
// none of that may change a single decision.
TEST(AnchorGroupingTest, ShuffledLibrariesGroupExactlyAsTheSequentialRule) {
    const int n = 2500;
    uint32_t seed = 41;
    using Library = const std::vector<FeaturePrintPtr>& (*)(int);
    for (Library library : {Library(synthetic_prints::syntheticLibrary), Library(synthetic_prints::compactLibrary)}) {
        std::vector<FeaturePrintPtr> prints = library(n);
        std::shuffle(prints.begin(), prints.end(), std::mt19937(seed++));
        const AnchorGrouping::AnchorBounds bounds = printBounds(prints, 3);
        auto dist = [&](int a, int b) { return featureDistance(*prints[size_t(a)], *prints[size_t(b)]); };
        for (float radius : {0.30f, 0.55f, 0.70f}) {
            const auto expected = printOracle(prints, radius);
            int grouped = 0;
            for (const AnchorMatch& m : expected) grouped += m.distance > 0;
            EXPECT_GT(grouped, n / 10);
            for (int concurrency : {1, 4}) {
                SCOPED_TRACE(testing::Message() << "values " << prints.front()->values().size() << " radius " << radius
                                                << " concurrency " << concurrency);
                ASSERT_EQ(AnchorGrouping::matches(n, radius, concurrency, dist, bounds, {}), expected);
            }
        }
    }
}

// Prints inside a few-dimensional affine subspace: the projection keeps their whole
// distance, so pairs at the radius are also at the reach; duplicates force exact ties.
TEST(AnchorGroupingTest, LosslessProjectionKeepsPairsAtTheRadius) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    const int size = 536, directions = 6;
    std::vector<std::vector<float>> axis(directions, std::vector<float>(size));
    for (auto& a : axis)
        for (float& v : a) v = uni(rng) < 0.05f ? 0.25f : 0.0f;
    std::vector<FeaturePrintPtr> prints;
    for (int i = 0; i < 400; ++i) {
        std::vector<float> v(size, 0.02f);
        for (int d = 0; d < directions; ++d) {
            const float c = 0.25f * float(rng() % 3);
            for (int j = 0; j < size; ++j) v[size_t(j)] += c * axis[size_t(d)][size_t(j)];
        }
        prints.push_back(std::make_shared<const FeaturePrint>(std::move(v)));
    }
    const AnchorGrouping::AnchorBounds bounds = printBounds(prints);
    for (int a = 0; a < 20; ++a) {
        const float raw = rawFeatureDistance(*prints[size_t(a)], *prints[size_t(a + 20)]);
        EXPECT_NEAR(bounds.bound(a, a + 20), raw, 1e-5f + 1e-5f * raw);
    }
    std::vector<float> radii = {0.0f};
    for (int i = 1; i < 40; ++i) radii.push_back(featureDistance(*prints[size_t(i)], *prints[0]));
    std::sort(radii.begin(), radii.end());
    radii.erase(std::unique(radii.begin(), radii.end()), radii.end());
    expectProjectedGroupingExact(prints, radii);
}

}  // namespace
}  // namespace kerravine
