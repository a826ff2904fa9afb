// MaterialPoint and MaterialCurveError: the (x, y) knot that curves and spectra of the film
// material data store, and the one failure of building them.
#pragma once

#include <cstddef>
#include <vector>

namespace kerravine {

// x: log10 exposure for a curve, wavelength in nanometres for a spectrum; y: the ordinate.
struct MaterialPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const MaterialPoint&, const MaterialPoint&) = default;  // IEEE
};

// Thrown by value from MonotoneCurve::make and SampledSpectrum::make. It has no text: only
// the built-in tables reach those factories, so a throw is a programming error.
enum class MaterialCurveError { tooFewPoints, nonfinite, unordered, decreasing, negativeSpectrum };

// The index lo of the segment [points[lo], points[lo + 1]] that holds x, for points in
// rising x with points.front().x <= x <= points.back().x (at least two points).
inline std::size_t segmentHolding(const std::vector<MaterialPoint>& points, double x) {
    std::size_t lo = 0, hi = points.size() - 1;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (points[mid].x <= x) lo = mid;
        else hi = mid;
    }
    return lo;
}

}  // namespace kerravine
