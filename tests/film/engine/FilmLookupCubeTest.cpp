#include "film/engine/FilmLookupCube.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace kerravine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Node (r, g, b) holds f(r, g, b) and alpha `alpha`.
template <typename F>
std::vector<float> makeNodes(int d, F f, float alpha = 1) {
    std::vector<float> nodes;
    for (int b = 0; b < d; ++b)
        for (int g = 0; g < d; ++g)
            for (int r = 0; r < d; ++r) {
                const std::array<float, 3> v = f(r, g, b);
                nodes.insert(nodes.end(), {v[0], v[1], v[2], alpha});
            }
    return nodes;
}

FilmLookupCube identity(int d) {
    const float s = float(d - 1);
    return FilmLookupCube(makeNodes(d, [s](int r, int g, int b) { return std::array<float, 3>{r / s, g / s, b / s}; }),
                          d);
}

// Deterministic, not smooth, different per channel: a cube no axis mix-up can fake.
float pseudoRandom(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1u << 24);
}

// Plain double trilinear interpolation as a weighted sum over the eight corners.
std::array<double, 4> referenceSample(const std::vector<float>& nodes, int d, double r, double g, double b) {
    const double in[3] = {r, g, b};
    int lo[3], hi[3];
    double w[3];
    for (int k = 0; k < 3; ++k) {
        const double p = std::min(std::max(in[k], 0.0), 1.0) * (d - 1);
        lo[k] = int(std::floor(p));
        hi[k] = std::min(lo[k] + 1, d - 1);
        w[k] = p - lo[k];
    }
    std::array<double, 4> out{};
    for (int corner = 0; corner < 8; ++corner) {
        int idx[3];
        double weight = 1;
        for (int k = 0; k < 3; ++k) {
            const bool upper = corner & (1 << k);
            idx[k] = upper ? hi[k] : lo[k];
            weight *= upper ? w[k] : 1 - w[k];
        }
        const size_t node = ((size_t(idx[2]) * d + idx[1]) * d + idx[0]) * 4;
        for (int c = 0; c < 4; ++c) out[c] += weight * nodes[node + c];
    }
    return out;
}

TEST(FilmLookupCubeTest, IdentityCubeReturnsItsInput) {
    std::vector<std::array<float, 3>> inputs = {{0, 0, 0}, {1, 1, 1}, {0.5f, 0.25f, 0.75f}, {0.9999f, 0.0001f, 0.3f}};
    for (int k = 0; k <= 32; ++k) inputs.push_back({k / 32.0f, (32 - k) / 32.0f, (k % 5) / 32.0f});
    for (int d : {2, 3, 33}) {
        const FilmLookupCube cube = identity(d);
        for (const auto& in : inputs) {
            SCOPED_TRACE(testing::Message() << "D=" << d << " " << in[0] << "," << in[1] << "," << in[2]);
            const auto out = cube.sample(in[0], in[1], in[2]);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], in[c], 1e-6);
            EXPECT_EQ(out[3], 1.0f);
        }
    }
}

TEST(FilmLookupCubeTest, OutOfRangeAndNaNReadTheFaces) {
    const FilmLookupCube cube = identity(33);
    struct Case {
        const char* name;
        std::array<float, 3> in;
        std::array<float, 3> out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"below and above", {-0.5f, 1.5f, 0.5f}, {0, 1, 0.5f}},
        {"NaN reads node 0", {kNaN, 0.25f, kNaN}, {0, 0.25f, 0}},
        {"infinities", {-inf, inf, 0}, {0, 1, 0}},
        {"huge", {3e38f, -3e38f, 1}, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = cube.sample(c.in[0], c.in[1], c.in[2]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.out[k], 1e-6);
    }
}

TEST(FilmLookupCubeTest, ExactlyOneReadsTheLastNode) {
    std::uint32_t state = 7;
    const int d = 5;
    const auto nodes = makeNodes(d, [&](int, int, int) {
        return std::array<float, 3>{pseudoRandom(state), pseudoRandom(state), pseudoRandom(state)};
    });
    const FilmLookupCube cube(nodes, d);
    const auto out = cube.sample(1, 1, 1);
    const size_t last = (size_t(d) * d * d - 1) * 4;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out[c], nodes[last + c]);
    const auto origin = cube.sample(0, 0, 0);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(origin[c], nodes[c]);
}

// Node value = its indices: an input on one axis must move only that output channel, in
// the same direction, so swapped axes or a reversed (flipped) slice order show at once.
TEST(FilmLookupCubeTest, IndexCubeKeepsAxesInOrder) {
    const int d = 4;
    const FilmLookupCube cube(makeNodes(d, [](int r, int g, int b) { return std::array<float, 3>{float(r), float(g), float(b)}; }),
                              d);
    struct Case {
        std::array<float, 3> in;
        std::array<float, 3> out;
    };
    const Case cases[] = {{{1, 0, 0}, {3, 0, 0}},       {{0, 1, 0}, {0, 3, 0}},      {{0, 0, 1}, {0, 0, 3}},
                          {{1 / 3.0f, 0, 0}, {1, 0, 0}}, {{0, 0, 2 / 3.0f}, {0, 0, 2}}, {{0.5f, 0.25f, 0.125f}, {1.5f, 0.75f, 0.375f}}};
    for (const Case& c : cases) {
        const auto out = cube.sample(c.in[0], c.in[1], c.in[2]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.out[k], 1e-5) << k;
    }
}

TEST(FilmLookupCubeTest, MatchesAPlainTrilinearReference) {
    std::uint32_t state = 42;
    for (int d : {2, 3, 7, 33}) {
        std::vector<float> nodes(size_t(d) * d * d * 4);
        for (float& v : nodes) v = pseudoRandom(state) * 4 - 1;
        const FilmLookupCube cube(nodes, d);
        for (int i = 0; i < 500; ++i) {
            const float r = pseudoRandom(state) * 1.2f - 0.1f, g = pseudoRandom(state), b = pseudoRandom(state);
            const auto got = cube.sample(r, g, b);
            const auto want = referenceSample(nodes, d, r, g, b);
            for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[c], want[c], 2e-5) << "D=" << d << " i=" << i << " c=" << c;
        }
    }
}

TEST(FilmLookupCubeTest, FromBytesReadsLittleEndianFloats) {
    std::uint32_t state = 3;
    std::vector<float> nodes(3 * 3 * 3 * 4);
    for (float& v : nodes) v = pseudoRandom(state);
    std::vector<std::byte> bytes;
    for (float v : nodes) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int k = 0; k < 4; ++k) bytes.push_back(std::byte((bits >> (8 * k)) & 0xff));
    }
    EXPECT_EQ(FilmLookupCube::fromBytes(bytes, 3).nodes(), nodes);
}

TEST(FilmLookupCubeTest, ApplyingUnpremultipliesAndTakesTheCubesAlpha) {
    const int d = 3;
    const FilmLookupCube cube(makeNodes(d, [](int r, int g, int b) { return std::array<float, 3>{r / 2.0f, g / 2.0f, b / 2.0f}; }, 0.75f),
                              d);
    ImageF image(3, 2);
    const float pixels[6][4] = {{0.25f, 0.125f, 0, 0.5f}, {1, 1, 1, 1}, {0.3f, 0.2f, 0.1f, 0},
                                {kNaN, 2, -1, 1},          {0, 0.5f, 1, 1}, {0.1f, 0.1f, 0.1f, 0.25f}};
    for (int i = 0; i < 6; ++i) std::memcpy(image.pixel(i % 3, i / 3), pixels[i], sizeof(float) * 4);
    const ImageF out = cube.applying(image);
    ASSERT_EQ(out.width(), 3);
    ASSERT_EQ(out.height(), 2);
    const float want[6][3] = {{0.5f, 0.25f, 0}, {1, 1, 1}, {0, 0, 0}, {0, 1, 0}, {0, 0.5f, 1}, {0.4f, 0.4f, 0.4f}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const float* p = out.pixel(i % 3, i / 3);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[i][c], 1e-6);
        EXPECT_EQ(p[3], 0.75f);
    }
}

TEST(FilmLookupCubeTest, EmptyImageStaysEmpty) {
    const ImageF out = identity(2).applying(ImageF(0, 5));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(out.height(), 5);
}

TEST(FilmLookupCubeDeathTest, RefusesBadDimensionsAndLengths) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(FilmLookupCube(std::vector<float>(4), 1), "dimension of at least 2");
    EXPECT_DEATH(FilmLookupCube(std::vector<float>(8 * 4 - 1), 2), "dimension³");
    EXPECT_DEATH(FilmLookupCube::fromBytes(std::vector<std::byte>(27 * 16 - 1), 3), "16 bytes");
    EXPECT_DEATH(FilmLookupCube::fromBytes({}, 3000000), "overflow");
}

// The vectorised row sampler against sample() at every point, bit for bit: in-range,
// out-of-range, NaN, exactly 1 and exact node positions.
TEST(FilmLookupCubeTest, RowSamplingEqualsPointSampling) {
    std::uint32_t state = 7;
    for (int d : {2, 9, 33}) {
        const FilmLookupCube cube(makeNodes(d, [&](int, int, int) {
                                      return std::array<float, 3>{pseudoRandom(state), pseudoRandom(state),
                                                                  pseudoRandom(state)};
                                  }),
                                  d);
        std::vector<float> r, g, b;
        const float specials[] = {0, 1, -0.5f, 1.5f, kNaN, 0.5f, 1.0f / float(d - 1), 1e-30f};
        for (float s : specials)
            for (float t : specials) {
                r.push_back(s);
                g.push_back(t);
                b.push_back(pseudoRandom(state));
            }
        for (int i = 0; i < 300; ++i) {
            r.push_back(pseudoRandom(state) * 1.2f - 0.1f);
            g.push_back(pseudoRandom(state));
            b.push_back(pseudoRandom(state) * 1.2f - 0.1f);
        }
        const int n = int(r.size());
        std::vector<float> o0(static_cast<std::size_t>(n)), o1(o0.size()), o2(o0.size());
        cube.sampleRow(r.data(), g.data(), b.data(), n, o0.data(), o1.data(), o2.data());
        for (std::size_t i = 0; i < std::size_t(n); ++i) {
            const std::array<float, 4> e = cube.sample(r[i], g[i], b[i]);
            ASSERT_EQ(o0[i], e[0]) << d << " " << i;
            ASSERT_EQ(o1[i], e[1]) << d << " " << i;
            ASSERT_EQ(o2[i], e[2]) << d << " " << i;
        }
    }
}

}  // namespace
}  // namespace kerravine
