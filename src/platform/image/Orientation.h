// Orientation: what EXIF orientation 1...8 means, as geometry, for every pixel type.
//
//   const OrientationMap m = uprightToStored(6, storedWidth, storedHeight);
//   // m.width × m.height is the upright size; upright pixel (x, y) shows stored pixel
//   // (m.mapX(x, y), m.mapY(x, y))
//   QImage up = detail::orient(stored, 6);                 // the same turn of a QImage
//
// The value says how the stored pixels are turned to show the picture upright: 1 as stored,
// 2 mirrored left to right, 3 turned half round, 4 mirrored top to bottom, 5 mirrored about the
// main diagonal (transposed), 6 turned a quarter clockwise, 7 mirrored about the other
// diagonal, 8 turned a quarter anticlockwise. 5...8 exchange width and height. Any other value
// reads as 1. The maps are affine, so kernels can step through memory with them.
#pragma once

#include <QImage>

#include <cstddef>

namespace kerravine::image {

constexpr int validOrientation(int orientation) { return orientation >= 1 && orientation <= 8 ? orientation : 1; }

constexpr bool orientationSwapsSides(int orientation) { return validOrientation(orientation) >= 5; }

// The orientation that turns an upright image back to its stored one (6 and 8 undo each other;
// the mirrors and the half turn undo themselves).
constexpr int inverseOrientation(int orientation) {
    const int o = validOrientation(orientation);
    return o == 6 ? 8 : o == 8 ? 6 : o;
}

// A pixel (x, y) of a width × height image mapped to its place in the other image:
// origin + x · (xStepX, xStepY) + y · (yStepX, yStepY).
struct OrientationMap {
    int width = 0, height = 0;  // the image whose pixels are mapped
    int originX = 0, originY = 0;
    int xStepX = 1, xStepY = 0;
    int yStepX = 0, yStepY = 1;

    constexpr int mapX(int x, int y) const { return originX + x * xStepX + y * yStepX; }
    constexpr int mapY(int x, int y) const { return originY + x * xStepY + y * yStepY; }
    // The same in elements of the other image's buffer, `stride` elements a row.
    constexpr std::ptrdiff_t originOffset(std::ptrdiff_t stride) const { return originX + originY * stride; }
    constexpr std::ptrdiff_t xStep(std::ptrdiff_t stride) const { return xStepX + xStepY * stride; }
    constexpr std::ptrdiff_t yStep(std::ptrdiff_t stride) const { return yStepX + yStepY * stride; }
};

// For each upright pixel, the stored pixel it shows; `width` × `height` is the stored size.
// Kernels that write the upright rows in order read through this.
constexpr OrientationMap uprightToStored(int orientation, int width, int height) {
    const int r = width - 1, b = height - 1;  // the last stored column and row
    switch (validOrientation(orientation)) {
    case 2: return {width, height, r, 0, -1, 0, 0, 1};
    case 3: return {width, height, r, b, -1, 0, 0, -1};
    case 4: return {width, height, 0, b, 1, 0, 0, -1};
    case 5: return {height, width, 0, 0, 0, 1, 1, 0};
    case 6: return {height, width, 0, b, 0, -1, 1, 0};
    case 7: return {height, width, r, b, 0, -1, -1, 0};
    case 8: return {height, width, r, 0, 0, 1, -1, 0};
    }
    return {width, height, 0, 0, 1, 0, 0, 1};
}

// For each stored pixel, the upright pixel it becomes; `width` × `height` is the stored size.
// Kernels that read the stored rows in order write through this.
constexpr OrientationMap storedToUpright(int orientation, int width, int height) {
    const bool swaps = orientationSwapsSides(orientation);
    return uprightToStored(inverseOrientation(orientation), swaps ? height : width, swaps ? width : height);
}

namespace detail {

// `image` (any 32-bit format) turned upright by `orientation`, in the same format.
QImage orient(const QImage& image, int orientation);
// The same into `out`, already of the upright size and of a 32-bit format, in parallel tiles.
void orientInto(const QImage& image, QImage& out, int orientation);

}  // namespace detail

}  // namespace kerravine::image
