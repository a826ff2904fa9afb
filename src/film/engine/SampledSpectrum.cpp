#include "film/engine/SampledSpectrum.h"

#include <cmath>
#include <cstddef>

namespace kerravine {

SampledSpectrum SampledSpectrum::make(std::vector<MaterialPoint> points, Outside outside) {
    if (points.size() < 2) throw MaterialCurveError::tooFewPoints;
    for (const MaterialPoint& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) throw MaterialCurveError::nonfinite;
    for (const MaterialPoint& p : points)
        if (p.y < 0) throw MaterialCurveError::negativeSpectrum;
    for (std::size_t i = 1; i < points.size(); ++i)
        if (!(points[i].x > points[i - 1].x)) throw MaterialCurveError::unordered;
    return SampledSpectrum(std::move(points), outside);
}

double SampledSpectrum::value(double x) const {
    const std::size_t n = points_.size();
    if (std::isnan(x)) return 0;
    const bool hold = outside_ == Outside::holdEndpoint;
    if (x < points_[0].x) return hold ? points_[0].y : 0;
    if (x > points_[n - 1].x) return hold ? points_[n - 1].y : 0;

    const std::size_t lo = segmentHolding(points_, x);
    const std::size_t hi = lo + 1;
    const MaterialPoint& a = points_[lo];
    const MaterialPoint& b = points_[hi];
    const double v = a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y);
    return v >= 0 ? v : 0;  // also sends NaN to 0
}

}  // namespace kerravine
