// Internal to the image module: what libheif will allocate to decode a HEIF's primary image,
// read from the file's own boxes before libheif decodes anything.
//
// libheif checks sizes only side by side. Its decoders then allocate whatever the data says: an
// HEVC parameter set or an AV1 sequence header may claim far more than the item's 'ispe', a
// grid or overlay canvas comes from the item's data (which libheif reads straight from the
// file, past the end of 'idat' if an extent says so), a grid may name one small tile hundreds
// of times, and a small grid may have a huge one among its tiles. So a file of a few hundred
// bytes can make libheif allocate gigabytes. The plan follows the primary item's derivation
// (grid tiles, overlay layers, 'iden', alpha) down to every coded item and takes the largest
// size each one declares anywhere.
#pragma once

#include "platform/image/InputFile.h"

#include <QSize>

#include <algorithm>
#include <cstdint>

namespace kerravine::image::detail {

// Below this many decoded pixels, a file is never refused for decoding more than it shows
// (a thumbnail-sized grid of large tiles, an alpha plane).
inline constexpr int64_t kHeifDecodedFloor = 16'000'000;

struct HeifPlan {
    QSize canvas;          // the primary image as libheif builds it, before irot/imir/clap
    QSize largestItem;     // the item libheif allocates the most pixels for: a coded picture
                           // (tile, layer, alpha) or a derived canvas, the primary's included
    // The longest side of any item: every 'ispe' in the file, every canvas and coded size on
    // the way. Given to libheif as its own size limit, it refuses whatever this reading missed.
    int longestSide = 0;
    int64_t peakBytes = 0;     // of the decode up to the primary's planar image
    int64_t planarBytes = 0;   // that image, and what libheif still holds beside it
    // Coded pixels the decode goes through, each naming of a tile counted: about the canvas's
    // area for a real file, far more for one small tile named in grids of grids.
    int64_t decodedPixels = 0;

    // A file whose decode would go through far more pixels than it shows: a few hundred bytes
    // can keep a decoder busy for seconds within every memory limit.
    bool decodesFarMoreThanItShows() const {
        const int64_t shown = int64_t(canvas.width()) * canvas.height();
        return decodedPixels > std::max<int64_t>(kHeifDecodedFloor, 4 * shown);
    }

    // Peak memory of libheif's decode, its interleaved 8-bit RGB(A) output included.
    int64_t workingBytes(bool hasAlpha) const {
        const int64_t out = int64_t(canvas.width()) * canvas.height() * (hasAlpha ? 4 : 3);
        return std::max(peakBytes, planarBytes + out);
    }
};

// Tiles of one grid libheif decodes at once (heif_context_set_max_decoding_threads).
inline constexpr int kHeifTileThreads = 4;

// The plan for the primary image. Throws ImageError (corrupt) when the boxes cannot be read,
// the derivation loops or nests implausibly deep, or coded data that libheif would hand to
// its decoder declares no readable size.
HeifPlan heifDecodePlan(const InputFile& file);

}  // namespace kerravine::image::detail
