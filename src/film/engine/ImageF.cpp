#include "film/engine/ImageF.h"

#include "film/engine/FilmContract.h"

#include <cstdint>
#include <limits>

namespace kerravine {

namespace {

std::size_t floatCount(int width, int height, std::size_t channels) {
    FILM_REQUIRE(width >= 0 && height >= 0, "image sizes must not be negative");
    const auto count = std::uint64_t(width) * std::uint64_t(height);
    FILM_REQUIRE(count <= std::numeric_limits<std::size_t>::max() / (channels * sizeof(float)),
                 "image too large to address");
    return std::size_t(count) * channels;
}

}  // namespace

ImageF::ImageF(int width, int height) : width_(width), height_(height) {
    data_.assign(floatCount(width, height, kChannels), 0.0f);
}

PlaneF::PlaneF(int width, int height) : width_(width), height_(height) {
    data_.assign(floatCount(width, height, 1), 0.0f);
}

PlaneF PlaneF::uninitialized(int width, int height) {
    PlaneF p;
    p.width_ = width;
    p.height_ = height;
    p.data_.resize(floatCount(width, height, 1));
    return p;
}

}  // namespace kerravine
