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

    // The cube at straight (unpremultiplied) RGB: blends along r, then g, then b.
    std::array<float, 4> sample(float r, float g, float b) const;

    // Each pixel's unpremultiplied colour (0 where alpha is 0) looked up; the output takes the
    // cube's RGBA, alpha included. Same size as the input. Parallel over rows.
    ImageF applying(const ImageF& image) const;

private:
    std::vector<float> nodes_;
    int dimension_;
};

}  // namespace kerravine
