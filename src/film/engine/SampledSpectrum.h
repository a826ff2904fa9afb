// SampledSpectrum: a non-negative function of wavelength given by samples (a spectral
// sensitivity, a dye absorption, a base density), linear between samples, with a rule for
// wavelengths outside the sampled span. Immutable once made; evaluations never fail.
//
//   auto s = SampledSpectrum::make({{400, 1}, {500, 3}}, SampledSpectrum::Outside::holdEndpoint);
//   s.value(450);   // 2
//   s.value(399);   // 1 (0 with Outside::zero)
//
// Thread-safe for concurrent readers.
#pragma once

#include "film/engine/MaterialPoint.h"

#include <utility>
#include <vector>

namespace kerravine {

class SampledSpectrum {
public:
    enum class Outside { zero, holdEndpoint };

    // Checks, in this order: at least 2 samples (tooFewPoints), all coordinates finite
    // (nonfinite), no negative value (negativeSpectrum), then wavelengths strictly increasing
    // (unordered). Throws the first failure as a MaterialCurveError value.
    static SampledSpectrum make(std::vector<MaterialPoint> points, Outside outside);

    const std::vector<MaterialPoint>& points() const { return points_; }
    Outside outside() const { return outside_; }

    // Linear between samples, both ends of the span included; never negative; NaN gives 0.
    double value(double wavelength) const;

private:
    SampledSpectrum(std::vector<MaterialPoint> points, Outside outside)
        : points_(std::move(points)), outside_(outside) {}

    std::vector<MaterialPoint> points_;
    Outside outside_;
};

}  // namespace kerravine
