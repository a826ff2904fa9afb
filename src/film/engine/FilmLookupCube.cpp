#include "film/engine/FilmLookupCube.h"

#include "film/engine/FilmContract.h"
#include "film/engine/FilmImageOps.h"
#include "film/engine/FilmVectorMath.h"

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

// Indices in 32 bits (a cube of dimension 64 has 2^20 floats), so the loads vectorise as gathers.
FILM_VECTOR_CLONES void sampleRowOf(const float* __restrict nodes, int dimension, const float* __restrict r,
                                    const float* __restrict g, const float* __restrict b, int n, float* __restrict o0,
                                    float* __restrict o1, float* __restrict o2) {
    using cube_detail::blend;
    const auto unitClamp = [](float v) { return film_math::clampTo(v, 0.0f, 1.0f); };
    const float top = float(dimension - 1);
    const int d = dimension, last = dimension - 1;
    for (int i = 0; i < n; ++i) {
        const float pr = unitClamp(r[i]) * top, pg = unitClamp(g[i]) * top, pb = unitClamp(b[i]) * top;
        const int rl = int(pr), gl = int(pg), bl = int(pb);
        const float wr = pr - float(rl), wg = pg - float(gl), wb = pb - float(bl);
        const int sr = (rl < last ? 1 : 0) * 4;
        const int sg = (gl < last ? 1 : 0) * d * 4;
        const int sb = (bl < last ? 1 : 0) * d * d * 4;
        // One base and 32-bit offsets: the loads become gathers from `nodes`.
        const int q = ((bl * d + gl) * d + rl) * 4;
        // Written out per channel: a loop here would keep the outer loop from vectorising.
        const auto channel = [&](int c) {
            const int k = q + c;
            const float c00 = blend(nodes[k], nodes[k + sr], wr);
            const float c10 = blend(nodes[k + sg], nodes[k + sg + sr], wr);
            const float c01 = blend(nodes[k + sb], nodes[k + sb + sr], wr);
            const float c11 = blend(nodes[k + sb + sg], nodes[k + sb + sg + sr], wr);
            return blend(blend(c00, c10, wg), blend(c01, c11, wg), wb);
        };
        o0[i] = channel(0);
        o1[i] = channel(1);
        o2[i] = channel(2);
    }
}

}  // namespace

void FilmLookupCube::sampleRow(const float* r, const float* g, const float* b, int n, float* o0, float* o1,
                               float* o2) const {
    sampleRowOf(nodes_.data(), dimension_, r, g, b, n, o0, o1, o2);
}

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
