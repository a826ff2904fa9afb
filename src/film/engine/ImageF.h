// ImageF: a minimal image of interleaved 32-bit float RGBA pixels with premultiplied alpha,
// rows top to bottom, no padding, origin (0, 0). The film pipeline's input and output image:
// values are linear and may exceed 1; alpha is 1 from the first stage on.
// PlaneF: one float channel of the same shape, for the pipeline's intermediate stages
// (exposure, residual, density), which blur and transform one channel at a time.
//
//   ImageF img(4, 3);              // zero-filled
//   float* p = img.pixel(1, 2);    // p[0..3] = R, G, B, A
//   PlaneF red(4, 3);              // zero-filled
//   red.row(2)[1] = p[0];
//   FilmPlanes e(4, 3);            // three PlaneF in layer order: red, green, blue
//   e[0].at(1, 2) = p[0];
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace kerravine {

class ImageF {
public:
    static constexpr int kChannels = 4;

    ImageF() = default;
    // Zero-filled. Precondition: non-negative sizes whose product fits in memory arithmetic;
    // callers check pixel caps before they get here.
    ImageF(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    float* pixel(int x, int y) { return data_.data() + offset(x, y); }
    const float* pixel(int x, int y) const { return data_.data() + offset(x, y); }
    float* row(int y) { return pixel(0, y); }
    const float* row(int y) const { return pixel(0, y); }

    std::span<float> data() { return data_; }
    std::span<const float> data() const { return data_; }

private:
    std::size_t offset(int x, int y) const {
        return (std::size_t(y) * std::size_t(width_) + std::size_t(x)) * kChannels;
    }

    int width_ = 0;
    int height_ = 0;
    std::vector<float> data_;
};

class PlaneF {
public:
    PlaneF() = default;
    // Zero-filled; the same preconditions as ImageF.
    PlaneF(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    float* row(int y) { return data_.data() + std::size_t(y) * std::size_t(width_); }
    const float* row(int y) const { return data_.data() + std::size_t(y) * std::size_t(width_); }
    float& at(int x, int y) { return row(y)[x]; }
    float at(int x, int y) const { return row(y)[x]; }

    std::span<float> data() { return data_; }
    std::span<const float> data() const { return data_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<float> data_;
};

// Three planes of one size in layer order (red-sensitive, green, blue): the pipeline's
// exposure, residual and density stages. Alpha is implicitly 1.
class FilmPlanes {
public:
    FilmPlanes() = default;
    FilmPlanes(int width, int height) : planes_{PlaneF(width, height), PlaneF(width, height), PlaneF(width, height)} {}

    int width() const { return planes_[0].width(); }
    int height() const { return planes_[0].height(); }
    bool empty() const { return planes_[0].empty(); }

    PlaneF& operator[](std::size_t c) { return planes_[c]; }
    const PlaneF& operator[](std::size_t c) const { return planes_[c]; }

private:
    std::array<PlaneF, 3> planes_;
};

}  // namespace kerravine
