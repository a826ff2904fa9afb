// FilmGrainStatistics: the grain of one film layer as a Boolean model (discs with lognormal
// radii dropped at random at half coverage), in units of the mean grain radius, and what the
// grain renderer derives from it:
//  - the statistics: the discretised radius distribution, mean area, largest radius, and wave
//    vectors ("modes") drawn at equal quantiles of the pattern's radial power spectrum;
//  - FilmGrainRealization: seeded random cosine/sine amplitudes per mode and channel;
//  - grainVarianceTables / grainVarianceCube: per channel and density level, the strength of
//    a pixel's grain given the pixel's size in grain radii.
//
//   FilmGrainStatistics s = FilmGrainStatistics::make(0.35, 64);
//   FilmGrainRealization a = FilmGrainRealization::make(int(s.modes.size()), seed, 0.35, false);
//   double v = s.spectralPixelVariance(2.0);        // noise variance of a 2-radius pixel
//   auto tables = grainVarianceTables(s, footprint, 3.2, minimum, range, 0.04);
//
// Pure functions of their arguments (no random state beyond the seed), deterministic for any
// thread count; the grain renderer caches their results.
#pragma once

#include "film/engine/Vec3d.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kerravine {

struct FilmGrainStatistics {
    struct Mode {
        double kx = 0, ky = 0;  // radians per mean radius
    };
    struct Radius {
        double radius = 0, probability = 0;
    };

    double coefficientOfVariation = 0;  // after the clamp to 0 ... 0.65 (NaN, ±inf → 0.35)
    double meanArea = 0;                // squared mean radii
    double maximumRadius = 0;
    std::vector<Radius> radii;
    std::vector<Mode> modes;
    double spectrumTotal = 0;  // the cumulative radial spectrum's total, which tends to C(0) = 0.25

    // modeCount is clamped to 16 ... 128.
    static FilmGrainStatistics make(double coefficientOfVariation, int modeCount);

    // sinc(f·kx/2)·sinc(f·ky/2): what survives of a mode averaged over a square pixel of side f.
    static double modePixelResponse(const Mode& mode, double footprintInRadii);
    // The mean over the modes of the response squared (NaN with no modes).
    double spectralPixelVariance(double footprintInRadii) const;
};

// n-point Gauss–Legendre rule on 0 ... 1, nodes in decreasing order: (node, weight) pairs.
std::vector<std::array<double, 2>> gaussLegendreUnit(int n);

// SplitMix64; the whole state is one word.
class SpatialRandom {
public:
    explicit SpatialRandom(std::uint64_t state) : state_(state) {}
    std::uint64_t next();
    double uniform();  // open interval (0, 1)
    double normal();   // one Box–Muller value; two draws
    std::uint64_t state() const { return state_; }

private:
    std::uint64_t state_;
};

struct FilmGrainRealization {
    std::vector<Vec3d> cosine;  // per mode: amplitude of the cosine wave in R, G, B
    std::vector<Vec3d> sine;

    // State (0x9E3779B9 << 32) | seed; each mode advances it by 16 steps. Correlation below 0
    // or NaN acts as 0, above 1 as 1. Precondition: modeCount ≥ 0.
    static FilmGrainRealization make(int modeCount, std::uint32_t seed, double correlation, bool monochrome);
};

inline constexpr int kGrainTableSize = 33;
using FilmGrainTables = std::array<std::array<float, kGrainTableSize>, 3>;

// Per channel c and node i (density densityScale·i/32): densityAmount·sqrt(variance / p) with
// the pixel-averaged Boolean-model variance at coverage t = (density − minimum)/range, 0 for
// t outside (0, 1) or not finite.
FilmGrainTables grainVarianceTables(const FilmGrainStatistics& statistics, const Vec3d& footprint, double densityScale,
                                    const Vec3d& minimum, const Vec3d& range, double densityAmount);
// The same tables as 33³ RGBA cube nodes, red fastest: node (r, g, b) = (R[r], G[g], B[b], 1).
std::vector<float> grainVarianceCube(const FilmGrainTables& tables);

}  // namespace kerravine
