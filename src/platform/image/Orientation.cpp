// The QImage turn: every upright pixel read through the one orientation map.
#include "platform/image/Orientation.h"

#include <QColorSpace>

#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <new>

namespace kerravine::image::detail {

void orientInto(const QImage& image, QImage& out, int orientation) {
    const std::ptrdiff_t stride = image.bytesPerLine() / 4;
    const OrientationMap m = uprightToStored(orientation, image.width(), image.height());
    const std::ptrdiff_t base = m.originOffset(stride), stepX = m.xStep(stride), stepY = m.yStep(stride);
    const auto* s = reinterpret_cast<const uint32_t*>(image.constBits());
    auto* d = reinterpret_cast<uint32_t*>(out.bits());
    const std::ptrdiff_t outStride = out.bytesPerLine() / 4;
    // Tiles, so the quarter turns read each source line within a few cache lines.
    tbb::parallel_for(tbb::blocked_range2d<int>(0, out.height(), 64, 0, out.width(), 64),
                      [&](const tbb::blocked_range2d<int>& r) {
                          for (int y = r.rows().begin(); y < r.rows().end(); ++y) {
                              const uint32_t* from = s + base + y * stepY;
                              uint32_t* to = d + y * outStride;
                              for (int x = r.cols().begin(); x < r.cols().end(); ++x) to[x] = from[x * stepX];
                          }
                      });
}

QImage orient(const QImage& image, int orientation) {
    if (validOrientation(orientation) == 1 || image.isNull()) return image;
    const QImage source = image.depth() == 32 ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const OrientationMap m = uprightToStored(orientation, source.width(), source.height());
    QImage out(m.width, m.height, source.format());
    if (out.isNull()) throw std::bad_alloc();
    out.setColorSpace(source.colorSpace());
    out.setDotsPerMeterX(source.dotsPerMeterX());
    out.setDotsPerMeterY(source.dotsPerMeterY());
    orientInto(source, out, orientation);
    return out;
}

}  // namespace kerravine::image::detail
