// MaterialPoint and MaterialCurveError: the (x, y) knot that curves and spectra of the film
// material data store, and the one failure of building them.
#pragma once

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

}  // namespace kerravine
