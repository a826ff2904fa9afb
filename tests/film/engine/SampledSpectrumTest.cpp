#include "film/engine/SampledSpectrum.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kerravine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

MaterialCurveError errorOf(std::vector<MaterialPoint> points) {
    try {
        (void)SampledSpectrum::make(std::move(points), SampledSpectrum::Outside::zero);
    } catch (MaterialCurveError e) {
        return e;
    }
    ADD_FAILURE() << "no error thrown";
    return MaterialCurveError::tooFewPoints;
}

TEST(SampledSpectrumTest, ValidationReportsTheFirstFailureInOrder) {
    struct Case {
        const char* name;
        std::vector<MaterialPoint> points;
        MaterialCurveError error;
    };
    const Case cases[] = {
        {"one sample", {{400, 1}}, MaterialCurveError::tooFewPoints},
        {"NaN and negative", {{400, -1}, {500, kNaN}}, MaterialCurveError::nonfinite},
        {"out of order and negative", {{500, 1}, {400, -1}}, MaterialCurveError::negativeSpectrum},
        {"equal wavelengths", {{400, 1}, {400, 2}}, MaterialCurveError::unordered},
        {"out of order", {{500, 1}, {400, 2}}, MaterialCurveError::unordered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.points), c.error);
    }
}

TEST(SampledSpectrumTest, InterpolatesLinearlyWithTheOutsideRule) {
    const auto zero = SampledSpectrum::make({{400, 1}, {500, 3}}, SampledSpectrum::Outside::zero);
    const auto hold = SampledSpectrum::make({{400, 1}, {500, 3}}, SampledSpectrum::Outside::holdEndpoint);
    struct Case {
        double x;
        double zero;
        double hold;
    };
    const Case cases[] = {{400, 1, 1}, {450, 2, 2}, {500, 3, 3}, {425, 1.5, 1.5}, {399, 0, 1},
                          {501, 0, 3}, {kNaN, 0, 0}, {-1e300, 0, 1}, {1e300, 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(zero.value(c.x), c.zero);
        EXPECT_EQ(hold.value(c.x), c.hold);
    }
}

TEST(SampledSpectrumTest, FindsTheRightSegmentAmongMany) {
    std::vector<MaterialPoint> p;
    for (int i = 0; i <= 20; ++i) p.push_back({380.0 + 20 * i, double(i % 3)});
    const auto s = SampledSpectrum::make(p, SampledSpectrum::Outside::zero);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.value(p[i].x), p[i].y);
        EXPECT_DOUBLE_EQ(s.value(p[i].x + 5), p[i].y + 0.25 * (p[i + 1].y - p[i].y));
    }
}

}  // namespace
}  // namespace kerravine
