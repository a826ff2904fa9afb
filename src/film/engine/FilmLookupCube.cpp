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

struct Axis {
    int lo, hi;
    float w;
};

// Clamp with fmin/fmax first (NaN becomes 0), so the float-to-int step only sees 0...D−1.
Axis axis(float v, int dimension) {
    const float p = std::fmin(std::fmax(v, 0.0f), 1.0f) * float(dimension - 1);
    const int lo = int(p);
    return {lo, std::min(lo + 1, dimension - 1), p - float(lo)};
}

struct Float4 {
    float v[4];
};

Float4 lerp(const Float4& a, const Float4& b, float w) {
    Float4 out;
    for (int c = 0; c < 4; ++c) out.v[c] = a.v[c] + (b.v[c] - a.v[c]) * w;
    return out;
}

Float4 lerp(const float* a, const float* b, float w) {
    Float4 out;
    for (int c = 0; c < 4; ++c) out.v[c] = a[c] + (b[c] - a[c]) * w;
    return out;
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

std::array<float, 4> FilmLookupCube::sample(float r, float g, float b) const {
    const int d = dimension_;
    const Axis ar = axis(r, d), ag = axis(g, d), ab = axis(b, d);
    auto node = [&](int ri, int gi, int bi) {
        return nodes_.data() + ((std::size_t(bi) * std::size_t(d) + std::size_t(gi)) * std::size_t(d) + std::size_t(ri)) *
                                   kFloatsPerNode;
    };
    const Float4 c00 = lerp(node(ar.lo, ag.lo, ab.lo), node(ar.hi, ag.lo, ab.lo), ar.w);
    const Float4 c10 = lerp(node(ar.lo, ag.hi, ab.lo), node(ar.hi, ag.hi, ab.lo), ar.w);
    const Float4 c01 = lerp(node(ar.lo, ag.lo, ab.hi), node(ar.hi, ag.lo, ab.hi), ar.w);
    const Float4 c11 = lerp(node(ar.lo, ag.hi, ab.hi), node(ar.hi, ag.hi, ab.hi), ar.w);
    const Float4 out = lerp(lerp(c00, c10, ag.w), lerp(c01, c11, ag.w), ab.w);
    return {out.v[0], out.v[1], out.v[2], out.v[3]};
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
