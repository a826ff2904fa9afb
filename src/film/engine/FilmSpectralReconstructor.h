// FilmSpectralReconstructor: turns a linear RGB triple into a smooth, non-negative spectrum
// on a fixed wavelength grid whose RGB (through the given per-sample weights) is the triple
// again, to within a reported relative error.
//
//   FilmSpectralReconstructor r(weights, wavelengths, fallbackBasis, 64);
//   FilmReconstructedSpectrum s = r.reconstruct({0.3, 0.5, 0.2});
//   double atSample = s.reflectance[i] * s.scale;
//
// The spectrum is a reflectance in 0...1 times a scale. The reflectance is the sigmoid
// S(z) = 0.5 + 0.5 z / hypot(1, z) of a quadratic in normalised wavelength, fitted by
// Levenberg-Marquardt on the quadratic's three coefficients. When the fit misses 2e-5 the
// caller's linear fallback basis is tried, and the better of the two is returned (the fit
// wins ties); `usedFallback` then says the fit missed and the fallback was tried.
//
// Immutable and without shared state: any thread may call reconstruct() on a shared instance.
// All arithmetic is double; equal inputs give bit-identical results.
#pragma once

#include "film/engine/Vec3d.h"

#include <array>
#include <optional>
#include <vector>

namespace kerravine {

struct FilmReconstructedSpectrum {
    std::vector<double> reflectance;  // one value per wavelength sample, each in 0...1
    double scale = 0;                 // spectrum at a sample = reflectance × scale
    double relativeRGBError = 0;      // largest |RGB of the spectrum − input| over the largest channel
    bool usedFallback = false;        // the fit missed its tolerance and the fallback was tried
    int iterations = 0;               // passes of the iteration (0 when none ran)
    bool inputWasClamped = false;     // some channel was non-finite, negative or above the cap
};

class FilmSpectralReconstructor {
public:
    // Largest input channel kept; beyond it sums over the grid could overflow.
    static constexpr double kInputCap = 2.8088955232223683e306;  // DBL_MAX / 64
    static constexpr double kFallbackTolerance = 2e-5;

    // Preconditions (a violation stops the process): at least 3 wavelengths, all finite, the
    // first below the last; as many weights and basis triples as wavelengths. Samples between
    // the first and the last may come in any order. A negative iteration limit counts as 0.
    FilmSpectralReconstructor(std::vector<Vec3d> observerRGBWeights, std::vector<double> wavelengths,
                              std::vector<Vec3d> fallbackBasis, int maximumIterations);

    // Never fails. Non-finite channels count as 0, others are clamped to 0...kInputCap; so
    // (+inf, 1, 1) is read as (0, 1, 1): cube inputs are always finite, and a lost channel is
    // safer than an infinite spectrum.
    FilmReconstructedSpectrum reconstruct(const Vec3d& rgb) const;

    const std::vector<Vec3d>& observerRGBWeights() const { return weights_; }
    const std::vector<double>& wavelengths() const { return wavelengths_; }
    const std::vector<Vec3d>& fallbackBasis() const { return fallback_; }
    const std::vector<Vec3d>& polynomialBasis() const { return polynomial_; }  // (t², t, 1), t in [-1, 1]
    const Vec3d& observerTotals() const { return totals_; }
    int maximumIterations() const { return maximumIterations_; }

private:
    struct Evaluation {
        Vec3d rgb;
        std::array<Vec3d, 3> jacobian;  // d rgb / d a2, d a1, d a0
    };

    Evaluation evaluate(const Vec3d& coefficients) const;
    void fillReflectance(const Vec3d& coefficients, std::vector<double>& out) const;
    Vec3d project(const std::vector<double>& reflectance) const;
    static std::optional<Vec3d> solve(const std::array<Vec3d, 3>& rows, const Vec3d& rhs);

    std::vector<Vec3d> weights_;
    std::vector<double> wavelengths_;
    std::vector<Vec3d> fallback_;
    std::vector<Vec3d> polynomial_;
    Vec3d totals_;
    int maximumIterations_;
};

}  // namespace kerravine
