// OpenCvFeatures: the one place that calls OpenCV, for the feature print and its training.
//
//   LocalGrid grid{8, 6.0f};
//   LocalDescriptors d = opencv::denseRootSift(gray, width, height, width, {&grid, 1});
//   Rows centroids = opencv::kmeans(samples, 32, seed);
//   Pca p = opencv::pca(samples, 64);
//
// Matrices are plain row-major floats, so no OpenCV type leaves this adapter.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kerravine::opencv {

struct Rows {
    int rows = 0;
    int cols = 0;
    std::vector<float> data;  // rows x cols, row-major
    const float* row(int r) const { return data.data() + size_t(r) * size_t(cols); }
};

// Keypoints every `step` pixels (the grid centred on the image), all of one SIFT size
// and orientation 0: the image is upright, so orientation is part of what is described.
struct LocalGrid {
    int step;
    float size;
};

// SIFT descriptors on the grids of an 8-bit grey image, turned into RootSIFT (L1
// normalised, square roots: unit length), with each window's contrast: its mean gradient
// magnitude in grey levels per pixel, which SIFT's normalisation hides. Keypoints too
// near the border for the grid are left out; the order is grid by grid, row by row.
struct LocalDescriptors {
    Rows rows;
    std::vector<float> contrast;  // per row
};
// An OpenCV failure throws Error (ErrorCode::unsupported) with our text.
LocalDescriptors denseRootSift(const uint8_t* gray, int width, int height, int stride, std::span<const LocalGrid> grids);

// k-means centres of the rows (k-means++ seeding from `seed`, a few attempts, best kept).
Rows kmeans(const Rows& samples, int k, uint64_t seed);

struct Pca {
    std::vector<float> mean;      // cols
    Rows vectors;                 // components x cols, by decreasing eigenvalue, unit rows
    std::vector<float> values;    // eigenvalues, decreasing
};
Pca pca(const Rows& samples, int components);

}  // namespace kerravine::opencv
