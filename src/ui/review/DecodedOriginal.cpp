#include "ui/review/DecodedOriginal.h"

#include "platform/Errors.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <new>

namespace kerravine {

QImage halve(const QImage& image) {
    const int w = image.width(), h = image.height();
    QImage out((w + 1) / 2, (h + 1) / 2, image.format());
    if (out.isNull()) throw std::bad_alloc();
    tbb::parallel_for(tbb::blocked_range<int>(0, out.height(), 64), [&](const tbb::blocked_range<int>& rows) {
        for (int y = rows.begin(); y < rows.end(); ++y) {
            const auto* a = image.constScanLine(2 * y);
            const auto* b = image.constScanLine(std::min(2 * y + 1, h - 1));
            auto* d = out.scanLine(y);
            for (int x = 0; x < out.width(); ++x) {
                const int x0 = 8 * x, x1 = 2 * x + 1 < w ? x0 + 4 : x0;
                for (int c = 0; c < 4; ++c)
                    d[4 * x + c] = uint8_t((a[x0 + c] + a[x1 + c] + b[x0 + c] + b[x1 + c] + 2) >> 2);
            }
        }
    });
    return out;
}

std::shared_ptr<const DecodedOriginal> DecodedOriginal::make(QImage full, std::stop_token cancel, int smallest) {
    auto d = std::make_shared<DecodedOriginal>();
    d->full = std::move(full);
    d->mips.reserve(32);  // halving an int side more than 31 times is impossible: `last` stays valid
    const QImage* last = &d->full;
    while (std::max(last->width(), last->height()) > smallest && last->width() > 1 && last->height() > 1) {
        checkCancelled(cancel);
        d->mips.push_back(halve(*last));
        last = &d->mips.back();
    }
    return d;
}

const QImage& DecodedOriginal::levelFor(double deviceWidth, double deviceHeight) const {
    for (auto it = mips.rbegin(); it != mips.rend(); ++it)
        if (it->width() >= deviceWidth && it->height() >= deviceHeight) return *it;
    return full;
}

}  // namespace kerravine
