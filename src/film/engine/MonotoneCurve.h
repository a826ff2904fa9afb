// MonotoneCurve: a non-decreasing curve through a few knots (a characteristic curve: density
// over log10 exposure), evaluated by monotone cubic Hermite interpolation (PCHIP) and inverted
// by bisection. Immutable once made; evaluations never fail and allocate nothing.
//
//   MonotoneCurve c = MonotoneCurve::make({{-3.4, 0.22}, {0.5, 1.98}});  // throws MaterialCurveError
//   double d = c.value(-1.5);
//   double logE = c.inverse(0.82);
//
// Outside its knots the curve is flat. Thread-safe for concurrent readers.
#pragma once

#include "film/engine/MaterialPoint.h"

#include <utility>
#include <vector>

namespace kerravine {

class MonotoneCurve {
public:
    // Checks, in this order: at least 2 points (tooFewPoints), all coordinates finite
    // (nonfinite), then pair by pair x strictly increasing (unordered) before y not falling
    // (decreasing). Throws the first failure as a MaterialCurveError value.
    static MonotoneCurve make(std::vector<MaterialPoint> points);

    const std::vector<MaterialPoint>& points() const { return points_; }
    const std::vector<double>& tangents() const { return tangents_; }

    // NaN and x at or below the first knot give the first y; at or beyond the last, the last y.
    double value(double x) const;

    // An x where the curve reaches y: NaN or y at or below the curve's start gives the first x,
    // y above its top the last x, a knot's exact ordinate the first such knot's x; otherwise the
    // upper end of 64 bisections.
    double inverse(double y) const;

private:
    MonotoneCurve(std::vector<MaterialPoint> points, std::vector<double> tangents)
        : points_(std::move(points)), tangents_(std::move(tangents)) {}

    std::vector<MaterialPoint> points_;
    std::vector<double> tangents_;
};

}  // namespace kerravine
