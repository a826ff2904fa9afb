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

constexpr int kRowChunk = 256;

// The per-point axis positions of a chunk: the low corner's first float, the steps to the high
// index along r, g, b (0 at the last node), and the weights. Vectorised.
FILM_VECTOR_CLONES void chunkAxes(int dimension, const float* __restrict r, const float* __restrict g,
                                  const float* __restrict b, int n, int* __restrict corner, int* __restrict steps,
                                  float* __restrict weights) {
    const auto unitClamp = [](float v) { return film_math::clampTo(v, 0.0f, 1.0f); };
    const float top = float(dimension - 1);
    const int d = dimension, last = dimension - 1;
    for (int i = 0; i < n; ++i) {
        const float pr = unitClamp(r[i]) * top, pg = unitClamp(g[i]) * top, pb = unitClamp(b[i]) * top;
        const int rl = int(pr), gl = int(pg), bl = int(pb);
        weights[3 * i] = pr - float(rl);
        weights[3 * i + 1] = pg - float(gl);
        weights[3 * i + 2] = pb - float(bl);
        steps[3 * i] = rl < last ? 4 : 0;
        steps[3 * i + 1] = gl < last ? d * 4 : 0;
        steps[3 * i + 2] = bl < last ? d * d * 4 : 0;
        corner[i] = ((bl * d + gl) * d + rl) * 4;
    }
}

// The blends of sample(), all four channels of a node at once in one 128-bit vector (GCC's
// vector extension: SSE2 and up): lane by lane the same operations, so the same results.
typedef float Node __attribute__((vector_size(16)));

inline Node loadNode(const float* p) {
    Node v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline Node blendNodes(Node a, Node b, float w) { return a + (b - a) * w; }

void sampleChunk(const float* __restrict nodes, int dimension, const float* r, const float* g, const float* b, int n,
                 float* o0, float* o1, float* o2) {
    int corner[kRowChunk], steps[3 * kRowChunk];
    float weights[3 * kRowChunk];
    chunkAxes(dimension, r, g, b, n, corner, steps, weights);
    for (int i = 0; i < n; ++i) {
        const float* p = nodes + corner[i];
        const int sr = steps[3 * i], sg = steps[3 * i + 1], sb = steps[3 * i + 2];
        const float wr = weights[3 * i], wg = weights[3 * i + 1], wb = weights[3 * i + 2];
        const Node c00 = blendNodes(loadNode(p), loadNode(p + sr), wr);
        const Node c10 = blendNodes(loadNode(p + sg), loadNode(p + sg + sr), wr);
        const Node c01 = blendNodes(loadNode(p + sb), loadNode(p + sb + sr), wr);
        const Node c11 = blendNodes(loadNode(p + sb + sg), loadNode(p + sb + sg + sr), wr);
        const Node v = blendNodes(blendNodes(c00, c10, wg), blendNodes(c01, c11, wg), wb);
        o0[i] = v[0];
        o1[i] = v[1];
        o2[i] = v[2];
    }
}

}  // namespace

void FilmLookupCube::sampleRow(const float* r, const float* g, const float* b, int n, float* o0, float* o1,
                               float* o2) const {
    for (int i = 0; i < n; i += kRowChunk) {
        const int count = std::min(kRowChunk, n - i);
        sampleChunk(nodes_.data(), dimension_, r + i, g + i, b + i, count, o0 + i, o1 + i, o2 + i);
    }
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
