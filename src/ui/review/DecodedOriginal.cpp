#include "ui/review/DecodedOriginal.h"

#include "platform/Errors.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <new>

namespace kerravine {

QImage halve(const QImage& image) {
    const int w = image.width(), h = image.height();
    const int ow = (w + 1) / 2, oh = (h + 1) / 2;
    QImage out(ow, oh, image.format());
    if (out.isNull()) throw std::bad_alloc();
    const uchar* src = image.constBits();
    const qsizetype srcStride = image.bytesPerLine();
    uchar* dst = out.bits();
    const qsizetype dstStride = out.bytesPerLine();
    const int pairs = w / 2;  // columns with two source pixels
    tbb::parallel_for(tbb::blocked_range<int>(0, oh, 32), [&](const tbb::blocked_range<int>& rows) {
        for (int y = rows.begin(); y < rows.end(); ++y) {
            const uchar* a = src + qsizetype(2 * y) * srcStride;
            const uchar* b = src + qsizetype(std::min(2 * y + 1, h - 1)) * srcStride;
            uchar* d = dst + qsizetype(y) * dstStride;
            for (int i = 0; i < pairs * 8; i += 8, d += 4)
                for (int c = 0; c < 4; ++c)
                    d[c] = uchar((a[i + c] + a[i + 4 + c] + b[i + c] + b[i + 4 + c] + 2) >> 2);
            if (pairs < ow) {  // an odd width's last column
                const int i = pairs * 8;
                for (int c = 0; c < 4; ++c) d[c] = uchar((a[i + c] + b[i + c] + 1) >> 1);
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
