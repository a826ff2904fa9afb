#include "film/engine/FilmLookupCube.h"

#include "film/engine/FilmContract.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace kerravine {

namespace {

constexpr std::size_t kFloatsPerNode = 4;
constexpr std::size_t kBytesPerNode = kFloatsPerNode * sizeof(float);

// dimension³ × 16 bytes, or 0 when the dimension is unusable or that would overflow.
std::size_t nodeCount(int dimension) {
    if (dimension < 2) return 0;
    const auto d = std::uint64_t(dimension);
    const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / kBytesPerNode;
    if (d > limit / d || d * d > limit / d) return 0;
    return std::size_t(d * d * d);
}

}  // namespace

FilmLookupCube::FilmLookupCube(std::vector<float> nodes, int dimension)
    : nodes_(std::move(nodes)), dimension_(dimension) {
    const std::size_t count = nodeCount(dimension);
    FILM_REQUIRE(count > 0, "a lookup cube needs a dimension of at least 2 that does not overflow");
    FILM_REQUIRE(nodes_.size() == count * kFloatsPerNode, "lookup cube data must hold dimension³ RGBA nodes");
}

FilmLookupCube FilmLookupCube::fromBytes(std::span<const std::byte> data, int dimension) {
    const std::size_t count = nodeCount(dimension);
    FILM_REQUIRE(count > 0, "a lookup cube needs a dimension of at least 2 that does not overflow");
    FILM_REQUIRE(data.size() == count * kBytesPerNode, "lookup cube data must be dimension³ × 16 bytes");
    std::vector<float> nodes(count * kFloatsPerNode);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::byte* b = data.data() + i * sizeof(float);
        const std::uint32_t bits = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                   std::uint32_t(b[3]) << 24;
        nodes[i] = std::bit_cast<float>(bits);
    }
    return FilmLookupCube(std::move(nodes), dimension);
}

ImageF FilmLookupCube::applying(const ImageF& image) const {
    ImageF out(image.width(), image.height());
    const int width = image.width();
    tbb::parallel_for(tbb::blocked_range<int>(0, image.height()), [&](const tbb::blocked_range<int>& rows) {
        for (int y = rows.begin(); y != rows.end(); ++y) {
            const float* in = image.row(y);
            float* o = out.row(y);
            for (int x = 0; x < width; ++x, in += 4, o += 4) {
                const float a = in[3];
                const std::array<float, 4> v = a > 0 ? sample(in[0] / a, in[1] / a, in[2] / a) : sample(0, 0, 0);
                std::memcpy(o, v.data(), sizeof(float) * 4);
            }
        }
    });
    return out;
}

}  // namespace kerravine
