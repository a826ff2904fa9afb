#include "film/engine/FilmVectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kerravine {
namespace {

using namespace film_math;

// Half an ulp of a float of magnitude v: the rounding any float result carries.
double halfUlp(double v) { return std::ldexp(1.0, std::ilogb(std::fmax(std::fabs(v), 1e-30)) - 24); }

TEST(FilmVectorMath, Log2StaysWithinItsStatedBound) {
    // Every binade the passes can reach (from the 1e-12 floor up), 4096 points in each.
    double worst = 0;
    for (int e = -40; e <= 40; ++e)
        for (int i = 0; i < 4096; ++i) {
            const float x = std::ldexp(1.0f + float(i) / 4096.0f, e);
            const double exact = std::log2(double(x));
            const double error = std::fabs(double(log2Approx(x)) - exact);
            ASSERT_LE(error, 3e-7 + halfUlp(exact)) << x;
            worst = std::max(worst, error - halfUlp(exact));
        }
    EXPECT_GT(worst, -1.0);  // the loop ran
    EXPECT_EQ(log2Approx(1.0f), 0.0f);
    EXPECT_EQ(log2Approx(std::numeric_limits<float>::infinity()), 128.0f);
    EXPECT_NEAR(log2Approx(1e-12f), std::log2(1e-12), 3e-7 + halfUlp(40));
}

TEST(FilmVectorMath, Exp2StaysWithinItsStatedBoundAndClamps) {
    for (int i = -126 * 64; i <= 127 * 64; ++i) {
        const float x = float(i) / 64.0f + 0.0078125f * float(i % 7);
        if (x < -126 || x > 127) continue;
        const double exact = std::exp2(double(x));
        ASSERT_LE(std::fabs(double(exp2Approx(x)) - exact) / exact, 4e-7) << x;
    }
    EXPECT_EQ(exp2Approx(0.0f), 1.0f);
    EXPECT_EQ(exp2Approx(10.0f), 1024.0f);
    // Outside the range and NaN: the ends, never infinity, NaN or a denormal.
    const float lowest = exp2Approx(-126.0f), highest = exp2Approx(127.0f);
    EXPECT_EQ(lowest, std::ldexp(1.0f, -126));
    EXPECT_EQ(exp2Approx(-1e9f), lowest);
    EXPECT_EQ(exp2Approx(-std::numeric_limits<float>::infinity()), lowest);
    EXPECT_EQ(exp2Approx(std::nanf("")), lowest);
    EXPECT_EQ(exp2Approx(1e9f), highest);
    EXPECT_TRUE(std::isfinite(highest));
}

TEST(FilmVectorMath, ClampsReadNaNAsTheLowEnd) {
    struct Case {
        float x, expected;
    } cases[] = {{-1, 0}, {0.25f, 0.25f}, {2, 1}, {std::nanf(""), 0}, {-std::numeric_limits<float>::infinity(), 0},
                 {std::numeric_limits<float>::infinity(), 1}};
    for (const Case& c : cases) EXPECT_EQ(clampTo(c.x, 0.0f, 1.0f), c.expected) << c.x;
    EXPECT_EQ(atLeast(std::nanf(""), 1e-12f), 1e-12f);
    EXPECT_EQ(atMost(std::nanf(""), 3.0f), 3.0f);
    EXPECT_EQ(select(true, 1.5f, 2.5f), 1.5f);
    EXPECT_EQ(select(false, 1.5f, 2.5f), 2.5f);
}

}  // namespace
}  // namespace kerravine
