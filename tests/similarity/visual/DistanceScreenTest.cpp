#include "similarity/visual/AnchorGrouping.h"
#include "similarity/visual/FeaturePrint.h"
#include "similarity/visual/PrintProjection.h"
#include "SyntheticPrints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

namespace kerravine {
namespace {

FeaturePrintPtr printOf(std::vector<float> v) { return std::make_shared<const FeaturePrint>(std::move(v)); }

// Limits around the pair's own distance: at it (must never be exceeded), one ulp either side,
// and far off both ways.
std::vector<float> limitsAround(float d) {
    return {d, std::nextafter(d, 0.0f), std::nextafter(d, 10.0f), 0.0f, d * 0.5f, d * 0.999f, d * 2.0f,
            std::numeric_limits<float>::infinity()};
}

void expectExactScreen(const FeaturePrint& a, const FeaturePrint& b) {
    const float d = rawFeatureDistance(a, b);
    for (float limit : limitsAround(d)) {
        SCOPED_TRACE(testing::Message() << "distance " << d << " limit " << limit);
        ASSERT_EQ(rawDistanceExceeds(a, b, limit), d > limit);
        ASSERT_EQ(rawDistanceExceeds(b, a, limit), d > limit);
    }
}

// Sizes off and on the check grid; pairs whose whole difference lies before the first check
// (so the partial total there is the final one), only in the tail, or everywhere.
TEST(DistanceScreenTest, RawScreenIsExceededOnlyBeyondTheDistance) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    const size_t stride = kExceedsStride;
    for (size_t size : {size_t(1), size_t(7), stride - 1, stride, stride + 1, 2 * stride, 2 * stride + 5, size_t(536)}) {
        SCOPED_TRACE(size);
        for (int pair = 0; pair < 60; ++pair) {
            std::vector<float> x(size), y(size);
            for (size_t j = 0; j < size; ++j) x[j] = y[j] = uni(rng);
            const int where = pair % 4;  // 0 leading only, 1 tail only, 2 everywhere, 3 one value
            for (size_t j = 0; j < size; ++j) {
                const bool moved = where == 0 ? j < std::min(size, stride) : where == 1 ? j + 3 >= size
                                 : where == 2 ? true : j == size_t(rng() % size);
                if (moved && (where != 3 || x[j] == y[j])) y[j] = uni(rng) * (pair % 8 < 4 ? 0.01f : 1.0f);
            }
            expectExactScreen(*printOf(x), *printOf(y));
        }
        const std::vector<float> same(size, 0.5f);
        expectExactScreen(*printOf(same), *printOf(same));
    }
    EXPECT_THROW(rawDistanceExceeds(*printOf({1, 2}), *printOf({1}), 1.0f), std::logic_error);
}

// On library-like prints, the screen as the grouping uses it: a pair at or within a radius
// is never screened out, including radii equal to the pair's own calibrated distance, while
// most far pairs are.
TEST(DistanceScreenTest, PrintScreenKeepsEveryPairWithinTheRadius) {
    const std::vector<FeaturePrintPtr>& prints = synthetic_prints::syntheticLibrary(700);
    const AnchorGrouping::AnchorBounds bounds = printBounds(prints);
    ASSERT_TRUE(bounds.limit && bounds.exceeds);
    std::mt19937 rng(31);
    int screened = 0, far = 0;
    for (int k = 0; k < 3000; ++k) {
        const int a = int(rng() % 700), b = k % 3 == 0 ? std::min(699, a + 1) : int(rng() % 700);
        const float d = featureDistance(*prints[size_t(a)], *prints[size_t(b)]);
        for (float r : {d, std::nextafter(d, 10.0f), 0.30f, 0.55f, 0.70f, 1.2f}) {
            if (d <= r) {
                ASSERT_FALSE(bounds.exceeds(a, b, bounds.limit(r))) << a << " " << b << " radius " << r;
            }
        }
        if (d > 0.70f) {
            ++far;
            screened += bounds.exceeds(a, b, bounds.limit(0.70f));
        }
    }
    EXPECT_GT(far, 1000);
    EXPECT_GT(screened, far * 9 / 10);  // the screen does prune, or the test would see nothing
}

// Euclidean points in the plane, bounded by their first coordinate.
struct Plane {
    std::vector<float> c;  // x, y per item
    float operator()(int a, int b) const {
        const float dx = c[size_t(2 * a)] - c[size_t(2 * b)], dy = c[size_t(2 * a + 1)] - c[size_t(2 * b + 1)];
        return std::sqrt(dx * dx + dy * dy);
    }
};

std::vector<AnchorMatch> planeOracle(int n, float radius, const Plane& p) {
    std::vector<AnchorMatch> out;
    std::vector<int> anchors;
    for (int i = 0; i < n; ++i) {
        std::optional<AnchorMatch> best;
        for (int a : anchors) {
            const float d = p(i, a);
            if (d <= radius && (!best || d < best->distance)) best = AnchorMatch{a, d};
        }
        out.push_back(best ? *best : AnchorMatch{i, 0.0f});
        if (!best) anchors.push_back(i);
    }
    return out;
}

// A screen that is exact (true exactly beyond the limit) gives the sequential rule and
// spares every distance it rules out; lattice points force ties at the radius.
TEST(DistanceScreenTest, ScreenedGroupingEqualsTheSequentialRule) {
    for (bool lattice : {false, true}) {
        std::mt19937 rng(lattice ? 3 : 4);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        Plane p;
        const int n = 300;
        for (int i = 0; i < 2 * n; ++i) p.c.push_back(lattice ? float(rng() % 4) * 0.25f : uni(rng));
        AnchorGrouping::AnchorBounds bounds;
        bounds.dimension = 1;
        for (int i = 0; i < n; ++i) bounds.points.push_back(p.c[size_t(2 * i)]);
        bounds.reach = [](float r) { return r * (1.0f + 1e-6f) + 1e-7f; };
        bounds.limit = [](float r) { return r; };
        std::mutex mutex;
        std::set<std::pair<int, int>> ruledOut, compared;
        bounds.exceeds = [&](int a, int b, float limit) {
            const bool out = p(a, b) > limit;
            std::lock_guard lock(mutex);
            if (out) ruledOut.insert({a, b});
            return out;
        };
        const AnchorGrouping::Distance dist = [&](int a, int b) {
            std::lock_guard lock(mutex);
            compared.insert({a, b});
            return p(a, b);
        };
        for (float radius : {0.0f, 0.25f, 0.3f, 0.5f}) {
            for (int concurrency : {1, 4}) {
                SCOPED_TRACE(testing::Message() << "lattice " << lattice << " radius " << radius << " concurrency "
                                                << concurrency);
                ruledOut.clear();
                compared.clear();
                ASSERT_EQ(AnchorGrouping::matches(n, radius, concurrency, dist, bounds, {}), planeOracle(n, radius, p));
                if (radius > 0) {
                    EXPECT_FALSE(ruledOut.empty());
                }
                for (const auto& pair : ruledOut) ASSERT_EQ(compared.count(pair), 0u);
            }
        }
        bounds.exceeds = {};
        EXPECT_THROW(AnchorGrouping::matches(n, 0.5f, 1, dist, bounds, {}), std::invalid_argument);
    }
}

}  // namespace
}  // namespace kerravine
