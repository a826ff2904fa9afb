#include "similarity/visual/AnchorGrouping.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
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

}  // namespace
}  // namespace kerravine
