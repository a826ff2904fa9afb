// VisualFingerprint: a photo's perceptual fingerprint, by which near duplicates are found,
// also turned or mirrored ones.
//
//   Canvas c = canvasFromImage(image);                  // 32 x 32, over white, stretched
//   VisualFingerprint f = fingerprintFromCanvas(c, aspect);
//   std::optional<int> d = photo.matchDistance(anchor, SimilarityLevel::balanced);
//
// The hash holds the signs of the 63 lowest DCT coefficients of the 32 x 32 luma image
// against their median (bit 63 always clear, at most 31 bits set); orientationHashes[k]
// is the hash the image would have under FingerprintOrientation k. Fingerprints live in
// memory only. Plain values: thread-safe to read from any thread.
#pragma once

#include "similarity/SimilarityTypes.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <optional>

namespace kerravine {

// The eight orientations of a square image, raw values 0 to 7.
enum class FingerprintOrientation {
    identity,          // unchanged
    rotate90,          // turned 90 degrees clockwise
    rotate180,
    rotate270,         // turned 90 degrees counter-clockwise
    mirrorHorizontal,  // mirrored left to right
    mirrorVertical,    // mirrored top to bottom
    transpose,         // mirrored about the main diagonal
    transverse,        // mirrored about the anti-diagonal
};

inline constexpr int kOrientationCount = 8;

// True for the four orientations that swap width and height.
constexpr bool swapsSides(FingerprintOrientation o) {
    return o == FingerprintOrientation::rotate90 || o == FingerprintOrientation::rotate270 ||
           o == FingerprintOrientation::transpose || o == FingerprintOrientation::transverse;
}

// Photos whose luma spread is below this carry too little detail to compare.
inline constexpr double kMinDeviation = 0.025;

// 32 x 32 pixels, RGBA, 8 bits per channel, rows from the top; every pixel opaque.
inline constexpr int kCanvasSide = 32;
using Canvas = std::array<uint8_t, kCanvasSide * kCanvasSide * 4>;

using DctCoefficients = std::array<double, 63>;  // (U, V) at 8 * V + U - 1, DC left out

struct VisualFingerprint {
    uint64_t hash = 0;                         // == orientationHashes[0]
    std::array<double, 192> colors{};          // 8 x 8 cells of mean R, G, B on 0..1, rows from the top
    double aspect = 1.0;                       // upright width / height
    double deviation = 0.0;                    // population std. dev. of the 1024 luma values, 0..1
    std::array<uint64_t, kOrientationCount> orientationHashes{};

    // Best Hamming distance over the anchor's eight orientations that pass every gate of
    // `level` (detail, aspect, hash, colour, and layout for the non-identity ones), or
    // nullopt. Called on the photo being placed.
    std::optional<int> matchDistance(const VisualFingerprint& anchor, SimilarityLevel level) const;

    // Correlation of the 8 x 8 luma grids, the anchor's seen under `o`; nullopt when
    // either grid is flat.
    std::optional<double> structureCorrelation(const VisualFingerprint& anchor, FingerprintOrientation o) const;

    friend bool operator==(const VisualFingerprint&, const VisualFingerprint&) = default;
};

// The eight hashes of a coefficient list, in raw-value order of FingerprintOrientation.
std::array<uint64_t, kOrientationCount> orientationHashes(const DctCoefficients& coefficients);

// The 63 coefficients of the canvas's luma image (no DC term).
DctCoefficients dctCoefficients(const Canvas& canvas);

// The fingerprint of a prepared canvas; `aspect` is the photo's upright width / height.
VisualFingerprint fingerprintFromCanvas(const Canvas& canvas, double aspect);

// Draws `image` stretched over a 32 x 32 canvas laid on opaque white, by exact area
// averaging of its (gamma-encoded) pixels. A null image gives a white canvas.
Canvas canvasFromImage(const QImage& image);

// Fingerprint of a decoded upright image whose own width / height is the aspect.
VisualFingerprint fingerprintFromImage(const QImage& image);

}  // namespace kerravine
