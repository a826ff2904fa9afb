// The QImage turns upright.
#include "platform/image/Orientation.h"

#include <QTransform>

#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kerravine::image::detail {

void orientInto(const QImage& image, QImage& out, int orientation) {
    const std::ptrdiff_t stride = image.bytesPerLine() / 4;
    const OrientationMap m = uprightToStored(orientation, image.width(), image.height());
    const std::ptrdiff_t base = m.originOffset(stride), stepX = m.xStep(stride), stepY = m.yStep(stride);
    const auto* s = reinterpret_cast<const uint32_t*>(image.constBits());
    auto* d = reinterpret_cast<uint32_t*>(out.bits());
    const std::ptrdiff_t outStride = out.bytesPerLine() / 4;
    const auto turn = [&](const tbb::blocked_range2d<int>& r) {
        const int x0 = r.cols().begin(), x1 = r.cols().end();
        for (int y = r.rows().begin(); y < r.rows().end(); ++y) {
            const uint32_t* from = s + base + y * stepY;
            uint32_t* to = d + y * outStride;
            if (stepX == 1) {
                std::memcpy(to + x0, from + x0, std::size_t(x1 - x0) * 4);
            } else if (stepX == -1) {
                std::reverse_copy(from - (x1 - 1), from - x0 + 1, to + x0);
            } else {
                const uint32_t* p = from + std::ptrdiff_t(x0) * stepX;
                for (int x = x0; x < x1; ++x, p += stepX) to[x] = *p;
            }
        }
    };
    // Tiles, so the quarter turns read each stored line within a few cache lines.
    tbb::parallel_for(tbb::blocked_range2d<int>(0, out.height(), 64, 0, out.width(), 64), turn);
}

// QImage's own turns: on one thread, with fewer instructions a pixel than the tiles above, so
// cheaper for the reduced renditions that pass here in numbers. OrientationTest holds them to
// the map.
QImage orient(const QImage& image, int orientation) {
    const auto rotated = [&](int degrees) { return image.transformed(QTransform().rotate(degrees)); };
    switch (validOrientation(orientation)) {
    case 2: return image.mirrored(true, false);
    case 3: return image.mirrored(true, true);
    case 4: return image.mirrored(false, true);
    case 5: return rotated(90).mirrored(true, false);
    case 6: return rotated(90);
    case 7: return rotated(90).mirrored(false, true);
    case 8: return rotated(270);
    }
    return image;
}

}  // namespace kerravine::image::detail
