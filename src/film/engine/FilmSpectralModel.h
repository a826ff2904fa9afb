// FilmSpectralModel: one film stock printed on one paper, sampled at 81 wavelengths
// (380...780 nm in 5 nm steps). Holds the film and paper curve parameters, the spectral dye
// densities of both, and per-wavelength weight tables for the taking light (6504 K, scene to
// film), the printing light (3200 K, negative to paper) and the viewing light (6504 K, print
// to linear sRGB), and bakes the three lookup cubes the render pipeline applies per pixel.
//
//   const FilmSpectralModel m = FilmSpectralModel::make(FilmStock::color400, FilmPaper::glossy);
//   Vec3d d = m.layerDensity({0.18, 0.18, 0.18});        // 1.38 per layer
//   std::vector<float> cube = m.exposureCube(stopToken);  // 33³ RGBA nodes, throws Cancelled
//
// Channel / layer 0 is red-sensitive with the cyan dye, 1 green / magenta, 2 blue / yellow.
// Densities travel through images divided by kDensityScale. Everything is linear sRGB (D65);
// no transfer function belongs here. All arithmetic is double; cube nodes are stored as
// float. A built model is an immutable value: read it from any thread.
#pragma once

#include "film/engine/FilmMaterialProfile.h"
#include "film/engine/FilmSettings.h"
#include "film/engine/FilmSpectralReconstructor.h"
#include "film/engine/Vec3d.h"

#include <array>
#include <stop_token>
#include <vector>

namespace kerravine {

// The develop stage's table of layer densities over relative log exposure: entry i holds
// (D0, D1, D2) / kDensityScale and 1 at log exposure i / 2047 × 9 − 6 around mid-grey.
// Plain float data, never colour-converted.
struct FilmCurveTable {
    static constexpr int kSize = 2048;
    static constexpr double kLowestLogExposure = -6;
    static constexpr double kHighestLogExposure = 3;
    std::array<std::array<float, 4>, kSize> entries;
};

struct FilmSpectralModel {
    static constexpr int kSampleCount = 81;
    static constexpr double kFirstWavelength = 380;
    static constexpr double kWavelengthStep = 5;
    static constexpr double kDensityScale = 3.2;
    static constexpr int kCubeDimension = 33;
    static constexpr int kReconstructionIterations = 64;

    template <typename T>
    using Samples = std::array<T, kSampleCount>;

    static constexpr double wavelength(int i) { return kFirstWavelength + kWavelengthStep * i; }

    // Builds the whole model; cannot fail for the built-in data.
    static FilmSpectralModel make(FilmStock stock, FilmPaper paper);

    // Layer densities (film base excluded) for layer exposures relative to a 0.18 mid-grey.
    // Exposures at or below 1e-12, and NaN, read as 1e-12.
    Vec3d layerDensity(const Vec3d& exposure) const;

    // The density span of each layer above its minimum.
    Vec3d layerRange() const;

    // Over the model's 81 wavelengths, reflectionWeights as observer, reconstructionBasis as
    // fallback, 64 iterations. It depends on neither the stock nor the paper.
    FilmSpectralReconstructor reconstructor() const;

    FilmCurveTable densityCurveImage() const;

    // CIE 1931 2° colour-matching functions (x̄, ȳ, z̄) by the multi-lobe piecewise-Gaussian fit.
    static Vec3d observer(double nanometres);

    // Bradford adaptation (no non-linear blue correction) of `xyz` from `sourceWhite` to D65.
    static Vec3d adaptToD65(const Vec3d& xyz, const Vec3d& sourceWhite);

    // The lookup cubes: kCubeDimension³ nodes of 4 floats (R, G, B, A = 1), first input channel
    // fastest, node n standing for input n / 32. Built in parallel over independent nodes, so
    // the data do not depend on the thread count. `stop` is checked before each of the 33
    // slices of the third channel; a stop throws Cancelled and returns nothing.
    //
    // Exposure cube: scene RGB with its largest channel 1 → film layer exposures × 0.25.
    std::vector<float> exposureCube(std::stop_token stop = {}) const;
    // reflection false, negative cube: film densities / 3.2 → printing densities / 3.2.
    // reflection true, paper cube: paper densities / 3.2 → linear-sRGB print reflectance,
    // mapped into 0...1 as (v − reflectionCubeMinimum) / reflectionCubeRange.
    std::vector<float> opticalCube(bool reflection, std::stop_token stop = {}) const;
    // Per channel: the sum of the negative parts of reflectionWeights, and the sum of their
    // magnitudes. Any reflectance in 0...1 maps into minimum ... minimum + range.
    Vec3d reflectionCubeMinimum() const;
    Vec3d reflectionCubeRange() const;

    FilmStock stock = FilmStock::color100;
    FilmPaper paper = FilmPaper::glossy;
    const FilmMaterialProfile* material = nullptr;  // the portra400 profile; null for generic stocks
    double filmMinimum = 0;  // generic film curve: density approached as exposure goes to 0
    double filmRange = 0;    // generic film curve: span above filmMinimum
    double filmSlope = 0;    // generic film curve: logistic steepness per decade
    double paperMinimum = 0;
    double paperRange = 0;
    double paperSlope = 0;
    double paperCalibration = 0;  // x where the paper curve gives the density of an 18 % grey print
    double grainDensity = 0;      // grain amplitude for the generic stocks
    Samples<Vec3d> dyes{};        // film dye spectral density per unit layer density
    Samples<Vec3d> paperDyes{};
    Samples<double> baseDensities{};
    Samples<Vec3d> filmSensitivityWeights{};  // each channel sums to 1
    Samples<Vec3d> reconstructionBasis{};     // dual to reflectionWeights
    Samples<Vec3d> paperWeights{};            // each channel sums to 1
    Samples<Vec3d> reflectionWeights{};       // each channel sums to 1; may be negative somewhere
    Vec3d neutralTransmission;  // printing-light transmission of the negative's mid-grey, per paper layer
};

}  // namespace kerravine
