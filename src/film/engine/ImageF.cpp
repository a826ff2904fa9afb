#include "film/engine/ImageF.h"

#include "film/engine/FilmContract.h"

#include <cstdint>
#include <limits>

namespace kerravine {

ImageF::ImageF(int width, int height) : width_(width), height_(height) {
    FILM_REQUIRE(width >= 0 && height >= 0, "image sizes must not be negative");
    const auto count = std::uint64_t(width) * std::uint64_t(height);
    FILM_REQUIRE(count <= std::numeric_limits<std::size_t>::max() / (kChannels * sizeof(float)),
                 "image too large to address");
    data_.assign(std::size_t(count) * kChannels, 0.0f);
}

}  // namespace kerravine
