#include "film/engine/MonotoneCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kerravine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

MaterialCurveError errorOf(std::vector<MaterialPoint> points) {
    try {
        (void)MonotoneCurve::make(std::move(points));
    } catch (MaterialCurveError e) {
        return e;
    }
    ADD_FAILURE() << "no error thrown";
    return MaterialCurveError::tooFewPoints;
}

// Table 1's red characteristic curve: the knots the film profile uses.
std::vector<MaterialPoint> redCurve() {
    const double x[] = {-3.4, -3.0, -2.7, -2.4, -2.0, -1.5, -1.0, -0.5, 0.0, 0.5};
    const double y[] = {0.22, 0.23, 0.27, 0.39, 0.59, 0.86, 1.13, 1.41, 1.69, 1.98};
    std::vector<MaterialPoint> p;
    for (int i = 0; i < 10; ++i) p.push_back({x[i], y[i]});
    return p;
}

TEST(MonotoneCurveTest, ValidationReportsTheFirstFailureInOrder) {
    struct Case {
        const char* name;
        std::vector<MaterialPoint> points;
        MaterialCurveError error;
    };
    const Case cases[] = {
        {"empty", {}, MaterialCurveError::tooFewPoints},
        {"one point", {{0, 0}}, MaterialCurveError::tooFewPoints},
        {"NaN and out of order", {{1, 0}, {0, kNaN}}, MaterialCurveError::nonfinite},
        {"infinite abscissa", {{0, 0}, {INFINITY, 1}}, MaterialCurveError::nonfinite},
        {"equal abscissae", {{0, 0}, {0, 1}}, MaterialCurveError::unordered},
        {"falling ordinate", {{0, 1}, {1, 0.5}}, MaterialCurveError::decreasing},
        {"out of order and falling", {{1, 1}, {0, 0}}, MaterialCurveError::unordered},
        {"falling pair before unordered pair", {{0, 1}, {1, 0}, {0.5, 2}}, MaterialCurveError::decreasing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.points), c.error);
    }
}

TEST(MonotoneCurveTest, TangentsMatchReferenceValues) {
    struct Case {
        const char* name;
        std::vector<MaterialPoint> points;
        std::vector<double> tangents;
        double tolerance;
    };
    const Case cases[] = {
        {"line", {{0, 0}, {1, 1}}, {1, 1}, 0},
        {"rise then flat", {{0, 0}, {1, 1}, {2, 1}}, {1.5, 0, 0}, 0},
        {"red of the study profile", redCurve(),
         {0, 0.043523, 0.2, 0.442105, 0.518492, 0.54, 0.549818, 0.56, 0.569825, 0.59}, 5e-7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MonotoneCurve curve = MonotoneCurve::make(c.points);
        EXPECT_EQ(curve.points(), c.points);
        ASSERT_EQ(curve.tangents().size(), c.tangents.size());
        for (size_t i = 0; i < c.tangents.size(); ++i) EXPECT_NEAR(curve.tangents()[i], c.tangents[i], c.tolerance) << i;
    }
}

TEST(MonotoneCurveTest, ValuesAreFlatOutsideAndExactAtKnots) {
    const MonotoneCurve line = MonotoneCurve::make({{0, 0}, {1, 1}});
    EXPECT_EQ(line.value(0.5), 0.5);
    const MonotoneCurve c = MonotoneCurve::make(redCurve());
    struct Case {
        double x;
        double y;
    };
    const Case cases[] = {{-4, 0.22}, {-3.4, 0.22}, {kNaN, 0.22}, {-1e308, 0.22}, {0.5, 1.98},
                          {1, 1.98},  {1e308, 1.98}, {-2.0, 0.59}, {-1.5, 0.86},  {0.0, 1.69}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.x);
        EXPECT_EQ(c.value(k.x), k.y);
    }
}

TEST(MonotoneCurveTest, NeverOvershootsAFlatStretch) {
    const MonotoneCurve c = MonotoneCurve::make({{0, 0}, {1, 1}, {2, 1}});
    EXPECT_EQ(c.value(1.5), 1);
    for (int i = 0; i <= 2000; ++i) EXPECT_LE(c.value(i / 1000.0), 1.0);
}

// A plain Hermite evaluation with the curve's own tangents, segment found by a linear scan:
// catches a wrong segment search or a swapped basis function.
double referenceValue(const MonotoneCurve& c, double x) {
    const auto& p = c.points();
    const auto& m = c.tangents();
    size_t i = 0;
    while (i + 2 < p.size() && x >= p[i + 1].x) ++i;
    const double h = p[i + 1].x - p[i].x;
    const double t = (x - p[i].x) / h;
    const double h00 = (1 + 2 * t) * (1 - t) * (1 - t), h10 = t * (1 - t) * (1 - t);
    const double h01 = t * t * (3 - 2 * t), h11 = t * t * (t - 1);
    return h00 * p[i].y + h10 * h * m[i] + h01 * p[i + 1].y + h11 * h * m[i + 1];
}

TEST(MonotoneCurveTest, AgreesWithPlainHermiteAndRisesMonotonically) {
    const MonotoneCurve c = MonotoneCurve::make(redCurve());
    double previous = c.value(-3.4);
    for (int i = 1; i < 3900; ++i) {
        const double x = -3.4 + i * 0.001;
        const double v = c.value(x);
        EXPECT_NEAR(v, referenceValue(c, x), 1e-12) << x;
        EXPECT_GE(v, previous) << x;
        previous = v;
    }
}

TEST(MonotoneCurveTest, InverseHandlesEndsKnotsAndInterior) {
    const MonotoneCurve c = MonotoneCurve::make(redCurve());
    EXPECT_EQ(c.inverse(0.1), -3.4);
    EXPECT_EQ(c.inverse(0.22), -3.4);
    EXPECT_EQ(c.inverse(kNaN), -3.4);
    EXPECT_EQ(c.inverse(2.5), 0.5);
    EXPECT_EQ(c.inverse(1.98), 0.5);
    EXPECT_EQ(c.inverse(1.13), -1.0);
    EXPECT_NEAR(c.inverse(0.82), -1.5737051, 1e-7);
    for (double y : {0.2200001, 0.5, 0.82, 1.0, 1.5, 1.9799999}) {
        SCOPED_TRACE(y);
        EXPECT_NEAR(c.value(c.inverse(y)), y, 1e-14);
    }
}

TEST(MonotoneCurveTest, InverseOfAFlatStretchIsItsLeftEnd) {
    const MonotoneCurve c = MonotoneCurve::make({{0, 0}, {1, 1}, {2, 1}, {3, 2}});
    EXPECT_EQ(c.inverse(1), 1);
}

}  // namespace
}  // namespace kerravine
