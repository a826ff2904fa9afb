// FilmGrain: physically sized, seeded film grain added to the developed density planes.
// The noise is a sum of 64 plane waves in units of the mean grain radius (FilmGrainStatistics),
// each weakened by how much a pixel averages it out, scaled per density level by the grain's
// pixel-averaged strength, limited so no pixel leaves its layer's density range, and
// multiplied by the user's amount. The film format and the pixel count set how many grain
// radii a pixel spans, so grain keeps its physical size at every output resolution.
//
//   FilmGrainParameters g = FilmGrainParameters::from(FilmMaterials::portra400().grain);
//   bool changed = applyGrain(density, 3.2, minimum, model.layerRange(), 36.0,
//                             settings.grain, g, seed, stop);        // throws
//
// Pixel positions are pixel centres, (column + 0.5, row + 0.5), rows counted top-down from
// the image's corner, so a downscaled preview and the full-size export register.
//
// Grain fields (statistics + realisation, keyed by cv, correlation, monochrome, seed) and
// kernels (baked waves + variance tables, keyed by the field and every number they depend
// on) are cached for the process, at most 8 of each, oldest insertion dropped first, both
// behind one mutex; a field is built while holding it. Safe to call from any thread.
#pragma once

#include "film/engine/FilmGrainStatistics.h"
#include "film/engine/FilmMaterialProfile.h"
#include "film/engine/ImageF.h"
#include "film/engine/Vec3d.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

namespace kerravine {

struct FilmGrainParameters {
    Vec3d meanRadiusMicrometres{4, 4, 4};
    double radiusCoefficientOfVariation = 0.35;
    double densityAmount = 0.04;
    bool isMonochrome = false;
    double correlation = 0.35;

    static FilmGrainParameters from(const MaterialGrain& g);

    // Radii non-finite → 4, then 0.1 ... 40 (with isMonochrome all take the red one); cv
    // non-finite → 0.35, then 0 ... 0.65; density amount non-finite → 0.04, then 0 ... 0.3;
    // correlation non-finite → 0.35, then 0 ... 1.
    FilmGrainParameters validated() const;
};

// The pixel's side in mean grain radii per channel: (edge mm / long side px · 1000 µm) / radius.
Vec3d grainFootprint(int width, int height, double filmLongEdgeMM, const FilmGrainParameters& validated);

// amount: finite and ≥ 0, at most 1, else 0. When it or the validated density amount is 0
// the planes are left untouched and false comes back, with no other check. Otherwise throws
// FilmSpatialException(invalidGeometry) for an unusable size or film edge, a densityScale not
// above 0 or not finite, a non-finite minimum or a range not above 0 or not finite (red, then
// green, then blue); Cancelled when `stop` is requested. Each channel value v becomes
// v + change / densityScale with change = clamp(noise · deviation · amount, ±room), room the
// distance of v · densityScale to the nearer bound of [minimum, minimum + range]; a pixel at a
// bound keeps its exact value.
bool applyGrain(FilmPlanes& density, double densityScale, const Vec3d& minimumDensity, const Vec3d& densityRange,
                double filmLongEdgeMM, double amount, const FilmGrainParameters& parameters, std::uint32_t seed,
                std::stop_token stop = {});

// The grain field for validated parameters, from the cache or built into it (for tests).
struct FilmGrainField {
    FilmGrainStatistics statistics;
    FilmGrainRealization realization;
};
std::shared_ptr<const FilmGrainField> grainField(double coefficientOfVariation, double correlation, bool monochrome,
                                                 std::uint32_t seed);
bool grainFieldIsCached(double coefficientOfVariation, double correlation, bool monochrome, std::uint32_t seed);

// The noise applyGrain scales, for a field at a footprint: per channel and pixel
// Σ_m C·cos(φ) + S·sin(φ), φ = ((col + 0.5)·kx + (row + 0.5)·ky)·footprint_c, with the baked
// amplitudes C, S = response(mode, footprint_c)/√M times the realisation (for tests, benchmarks).
FilmPlanes grainNoise(const FilmGrainField& field, const Vec3d& footprint, int width, int height);

// A baked number as the grain kernel writes it: %.10g, point as decimal separator in any locale.
std::string grainKernelNumber(double value);

}  // namespace kerravine
