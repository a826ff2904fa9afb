// What a format adapter is asked (Request) and what it hands back (Raster) to the steps every
// decode shares in ImageSource.cpp: colour conversion, alpha handling, the final resample and
// the orientation. Internal to the image module.
//
// Adapters produce 8-bit BGRA rows in QImage::Format_ARGB32 layout (straight alpha) or
// Format_RGB32 when the image has no alpha.
#pragma once

#include "platform/Errors.h"
#include "platform/image/ImageSource.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <algorithm>
#include <bit>
#include <cmath>
#include <stop_token>

namespace kerravine::image::detail {

static_assert(std::endian::native == std::endian::little, "BGRA row layout assumes little-endian");

struct Request {
    int maxPixelSize = 0;  // 0: the full image
    DecodeLimits limits;
    EmbeddedPreview preview = EmbeddedPreview::allowed;
    std::stop_token cancel;
    const PixelAllocator* allocate = nullptr;  // the caller's pixel memory, when it recycles some
    bool full() const { return maxPixelSize <= 0; }
    // An image with uninitialised pixels, from the caller's memory when it gives some.
    QImage newImage(int width, int height, QImage::Format format) const {
        if (allocate != nullptr && *allocate) {
            QImage image = (*allocate)(QSize(width, height), format);
            if (!image.isNull() && image.size() == QSize(width, height) && image.format() == format) return image;
        }
        return QImage(width, height, format);
    }
    // Throws Cancelled once a stop was requested.
    void checkCancelled() const { kerravine::checkCancelled(cancel); }
};

struct Raster {
    QImage image;            // Format_ARGB32 (straight alpha) or Format_RGB32
    QSize nominal;           // size of the whole picture this raster shows, before reduction
    QByteArray icc;          // embedded ICC profile, empty when none
    int orientation = 1;     // still to be applied (1 when the adapter made it upright)
};

// Final size for a request: the long side is min(maxPixelSize, long side of `size`), the
// short side rounded and at least 1.
inline QSize targetSize(QSize size, int maxPixelSize) {
    const int longSide = std::max(size.width(), size.height());
    if (maxPixelSize <= 0 || longSide <= maxPixelSize) return size;
    const double scale = double(maxPixelSize) / longSide;
    const auto shortOf = [&](int s) { return std::max(1, int(std::lround(s * scale))); };
    if (size.width() >= size.height()) return {maxPixelSize, shortOf(size.height())};
    return {shortOf(size.width()), maxPixelSize};
}

}  // namespace kerravine::image::detail
