// Hand-built fingerprints and canvases for the similarity tests.
#pragma once

#include "similarity/VisualFingerprint.h"

#include <bit>
#include <random>

namespace kerravine::test {

// A random canvas of smooth blobs plus noise: enough detail, no flat areas.
inline Canvas randomCanvas(std::mt19937& rng) {
    Canvas c{};
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double fx = 1 + 3 * u(rng), fy = 1 + 3 * u(rng), px = 6 * u(rng), py = 6 * u(rng);
    for (int y = 0; y < kCanvasSide; ++y) {
        for (int x = 0; x < kCanvasSide; ++x) {
            uint8_t* p = &c[4 * static_cast<size_t>(y * kCanvasSide + x)];
            for (int ch = 0; ch < 3; ++ch) {
                const double wave = std::sin(fx * x / 5.0 + px + ch) * std::cos(fy * y / 5.0 + py - ch);
                p[ch] = static_cast<uint8_t>(std::clamp(128 + 80 * wave + 40 * (u(rng) - 0.5), 0.0, 255.0));
            }
            p[3] = 255;
        }
    }
    return c;
}

// Where output pixel (x, y) of the transformed canvas comes from.
inline std::pair<int, int> sourceOf(FingerprintOrientation o, int x, int y) {
    constexpr int n = kCanvasSide - 1;
    switch (o) {
    case FingerprintOrientation::identity: return {x, y};
    case FingerprintOrientation::rotate90: return {y, n - x};
    case FingerprintOrientation::rotate180: return {n - x, n - y};
    case FingerprintOrientation::rotate270: return {n - y, x};
    case FingerprintOrientation::mirrorHorizontal: return {n - x, y};
    case FingerprintOrientation::mirrorVertical: return {x, n - y};
    case FingerprintOrientation::transpose: return {y, x};
    case FingerprintOrientation::transverse: return {n - y, n - x};
    }
    return {x, y};
}

inline Canvas transformed(const Canvas& c, FingerprintOrientation o) {
    Canvas out{};
    for (int y = 0; y < kCanvasSide; ++y) {
        for (int x = 0; x < kCanvasSide; ++x) {
            const auto [sx, sy] = sourceOf(o, x, y);
            for (int ch = 0; ch < 4; ++ch)
                out[4 * static_cast<size_t>(y * kCanvasSide + x) + ch] = c[4 * static_cast<size_t>(sy * kCanvasSide + sx) + ch];
        }
    }
    return out;
}

// A weight-31 hash with bit 63 clear.
inline uint64_t randomHash(std::mt19937_64& rng) {
    uint64_t h = 0;
    while (std::popcount(h) < 31) h |= uint64_t{1} << (rng() % 63);
    return h;
}

inline uint64_t flipBits(uint64_t h, int count, std::mt19937_64& rng) {
    uint64_t mask = 0;
    while (std::popcount(mask) < count) mask |= uint64_t{1} << (rng() % 63);
    return h ^ mask;
}

// A detailed fingerprint with a diagonal luma ramp in its colour grid and eight random,
// mutually distant orientation hashes.
inline VisualFingerprint handMade(std::mt19937_64& rng, double aspect = 1.0) {
    VisualFingerprint f;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            for (int c = 0; c < 3; ++c)
                f.colors[static_cast<size_t>(3 * (8 * i + j) + c)] = 0.2 + 0.05 * i + 0.02 * j + 0.01 * c;
    for (auto& h : f.orientationHashes) h = randomHash(rng);
    f.hash = f.orientationHashes[0];
    f.aspect = aspect;
    f.deviation = 0.2;
    return f;
}

}  // namespace kerravine::test
