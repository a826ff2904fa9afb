#include "film/engine/MonotoneCurve.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace kerravine {

namespace {

void validate(const std::vector<MaterialPoint>& p) {
    if (p.size() < 2) throw MaterialCurveError::tooFewPoints;
    for (const MaterialPoint& q : p)
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) throw MaterialCurveError::nonfinite;
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (!(p[i].x > p[i - 1].x)) throw MaterialCurveError::unordered;
        if (p[i].y < p[i - 1].y) throw MaterialCurveError::decreasing;
    }
}

// End slope from the three-point formula, kept within [0, 3d] so the end segment stays monotone.
double endTangent(double h0, double h1, double d0, double d1) {
    double m = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
    if (!(m >= 0)) m = 0;  // negative or NaN
    if (m > 3 * d0) m = 3 * d0;
    return m;
}

std::vector<double> pchipTangents(const std::vector<MaterialPoint>& p) {
    const std::size_t n = p.size();
    std::vector<double> h(n - 1), d(n - 1), m(n, 0.0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        h[i] = p[i + 1].x - p[i].x;
        d[i] = (p[i + 1].y - p[i].y) / h[i];
    }
    if (n == 2) {
        m[0] = m[1] = d[0];
        return m;
    }
    for (std::size_t k = 1; k + 1 < n; ++k) {
        // Beside a flat segment the slope must be 0, or the cubic would overshoot it.
        if (!(d[k - 1] > 0 && d[k] > 0)) continue;
        const double w1 = 2 * h[k] + h[k - 1];
        const double w2 = h[k] + 2 * h[k - 1];
        m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
    }
    m[0] = endTangent(h[0], h[1], d[0], d[1]);
    m[n - 1] = endTangent(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
    return m;
}

}  // namespace

MonotoneCurve MonotoneCurve::make(std::vector<MaterialPoint> points) {
    validate(points);
    std::vector<double> tangents = pchipTangents(points);
    return MonotoneCurve(std::move(points), std::move(tangents));
}

double MonotoneCurve::value(double x) const {
    const std::size_t n = points_.size();
    if (std::isnan(x) || x <= points_[0].x) return points_[0].y;
    if (x >= points_[n - 1].x) return points_[n - 1].y;

    const std::size_t lo = segmentHolding(points_, x);
    const std::size_t hi = lo + 1;
    const MaterialPoint& a = points_[lo];
    const MaterialPoint& b = points_[hi];
    const double h = b.x - a.x;
    const double t = (x - a.x) / h;
    const double t2 = t * t;
    const double t3 = t2 * t;
    double v = a.y * (2 * t3 - 3 * t2 + 1) + h * tangents_[lo] * (t3 - 2 * t2 + t) + b.y * (3 * t2 - 2 * t3) +
               h * tangents_[hi] * (t3 - t2);
    // Keep every value within its segment's ordinates, whatever the rounding.
    if (v < a.y) v = a.y;
    if (v >= b.y) v = b.y;
    return v;
}

double MonotoneCurve::inverse(double y) const {
    const std::size_t n = points_.size();
    if (std::isnan(y) || y <= points_[0].y) return points_[0].x;
    if (y > points_[n - 1].y) return points_[n - 1].x;
    for (const MaterialPoint& p : points_)
        if (p.y == y) return p.x;  // the left end of a flat stretch

    double lo = points_[0].x, hi = points_[n - 1].x;
    for (int i = 0; i < 64; ++i) {
        const double mid = (lo + hi) / 2;
        if (value(mid) < y) lo = mid;
        else hi = mid;
    }
    return hi;
}

}  // namespace kerravine
