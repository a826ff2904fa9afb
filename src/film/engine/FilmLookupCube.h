// FilmLookupCube: a 3-D colour lookup table of dimension³ RGBA float nodes, applied by
// trilinear interpolation. The film pipeline bakes its spectral transforms into such cubes.
//
//   FilmLookupCube cube(model.exposureCube(), FilmSpectralModel::kCubeDimension);
//   ImageF out = cube.applying(image);
//
// Node layout: the node with indices (r, g, b) starts at float ((b·D + g)·D + r)·4, the first
// input channel varying fastest; node n stands for input n / (D − 1). In bytes (fromBytes)
// each float is little-endian, 16 bytes per node.
//
// Sampling clamps each input channel to 0...1 with fmax/fmin semantics, so NaN reads node 0 and no
// unclamped value ever becomes an index. Immutable; any thread may sample or apply.
// Precondition violations (dimension < 2, sizes that overflow, wrong data length) stop the
// process: no user input reaches them.
#pragma once

#include "film/engine/ImageF.h"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace kerravine {

class FilmLookupCube {
public:
    FilmLookupCube(std::vector<float> nodes, int dimension);
    static FilmLookupCube fromBytes(std::span<const std::byte> data, int dimension);

    int dimension() const { return dimension_; }
    const std::vector<float>& nodes() const { return nodes_; }

    // The cube at straight (unpremultiplied) RGB: blends along r, then g, then b. Inline, so
    // per-pixel passes that use only some channels compile the rest away.
    std::array<float, 4> sample(float r, float g, float b) const;
    // The first three channels of sample() at n points given as separate r, g, b arrays, into
    // o0...o2: the same arithmetic in the same order (so the same results), vectorised (the
    // axes across points, the blends across a node's channels: on AMD's cores gathers are slower).
    void sampleRow(const float* r, const float* g, const float* b, int n, float* o0, float* o1, float* o2) const;

    // Each pixel's unpremultiplied colour (0 where alpha is 0) looked up; the output takes the
    // cube's RGBA, alpha included. Same size as the input. Parallel over rows.
    ImageF applying(const ImageF& image) const;

private:
    std::vector<float> nodes_;
    int dimension_;
};

namespace cube_detail {

struct Axis {
    int lo, hi;
    float w;
};

// Clamp first, with fmax/fmin semantics written as comparisons (NaN fails both and becomes
// 0), so the float-to-int step only sees 0...D−1.
inline float unitClamp(float v) {
    const float low = v > 0.0f ? v : 0.0f;
    return low < 1.0f ? low : 1.0f;
}

inline Axis axis(float v, int dimension) {
    const float p = unitClamp(v) * float(dimension - 1);
    const int lo = int(p);
    return {lo, lo + 1 < dimension ? lo + 1 : dimension - 1, p - float(lo)};
}

// a + (b − a)·w: exactly a at w = 0, so an input of exactly 1 reads the last node.
inline float blend(float a, float b, float w) { return a + (b - a) * w; }

}  // namespace cube_detail

inline std::array<float, 4> FilmLookupCube::sample(float r, float g, float b) const {
    using namespace cube_detail;
    const std::size_t d = std::size_t(dimension_);
    const Axis ar = axis(r, dimension_), ag = axis(g, dimension_), ab = axis(b, dimension_);
    // The corner with all low indices, and the steps to the high index along each axis.
    const float* p = nodes_.data() + ((std::size_t(ab.lo) * d + std::size_t(ag.lo)) * d + std::size_t(ar.lo)) * 4;
    const std::size_t sr = std::size_t(ar.hi - ar.lo) * 4;
    const std::size_t sg = std::size_t(ag.hi - ag.lo) * d * 4;
    const std::size_t sb = std::size_t(ab.hi - ab.lo) * d * d * 4;
    std::array<float, 4> out;
    for (int c = 0; c < 4; ++c) {
        const float c00 = blend(p[c], p[sr + c], ar.w);
        const float c10 = blend(p[sg + c], p[sg + sr + c], ar.w);
        const float c01 = blend(p[sb + c], p[sb + sr + c], ar.w);
        const float c11 = blend(p[sb + sg + c], p[sb + sg + sr + c], ar.w);
        out[c] = blend(blend(c00, c10, ag.w), blend(c01, c11, ag.w), ab.w);
    }
    return out;
}

}  // namespace kerravine
