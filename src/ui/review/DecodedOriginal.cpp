#include "ui/review/DecodedOriginal.h"

#include "platform/Errors.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/mman.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace kerravine {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kPage = 4096;
// Smaller images are cheap to allocate afresh.
constexpr size_t kRecycledFrom = size_t(1) << 20;

struct Block {
    void* data;
    size_t bytes;
};

// Pixel memory of originals no longer held. A fresh 100 MB block faulted in page by page on
// the decode thread costs about half as long again as the decode itself.
class Recycler {
public:
    static Recycler& shared() {
        static auto* recycler = new Recycler;  // never destroyed: images may outlive statics
        return *recycler;
    }

    Block take(size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            // The smallest idle block that fits and is not more than twice as large; of equal
            // ones the last given back, whose pages are the likeliest still in the caches.
            auto best = idle_.end();
            for (auto it = idle_.begin(); it != idle_.end(); ++it)
                if (it->bytes >= bytes && it->bytes / 2 <= bytes && (best == idle_.end() || it->bytes <= best->bytes))
                    best = it;
            if (best != idle_.end()) {
                const Block b = *best;
                idle_.erase(best);
                idleBytes_ -= b.bytes;
                return b;
            }
        }
        return fresh(bytes);
    }

    void giveBack(Block b) {
        std::vector<Block> dropped;
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(b);
            idleBytes_ += b.bytes;
            while (idleBytes_ > kIdleOriginalBytes) {  // the longest idle go first
                dropped.push_back(idle_.front());
                idleBytes_ -= idle_.front().bytes;
                idle_.erase(idle_.begin());
            }
        }
        for (const Block& d : dropped) std::free(d.data);
        scheduleRelease();
    }

    size_t idleBytes() {
        std::lock_guard lock(mutex_);
        return idleBytes_;
    }

    void releaseIdle() {
        std::vector<Block> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(idle_);
            idleBytes_ = 0;
        }
        for (const Block& d : dropped) std::free(d.data);
    }

    std::atomic<int> releaseAfterMs{60'000};

private:
    // (Re)starts the release timer on the application's thread; without an application the
    // memory waits for reuse only.
    void scheduleRelease() {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        QMetaObject::invokeMethod(app, [this, app] {
            static QTimer* timer = [this, app] {
                auto* t = new QTimer(app);
                t->setSingleShot(true);
                QObject::connect(t, &QTimer::timeout, app, [this] { releaseIdle(); });
                return t;
            }();
            timer->start(releaseAfterMs.load());
        });
    }

    // Huge pages where the kernel grants them, mapped by several cores at once.
    static Block fresh(size_t bytes) {
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* data = std::aligned_alloc(kHugePage, rounded);
        if (data == nullptr) throw std::bad_alloc();
        ::madvise(data, rounded, MADV_HUGEPAGE);
        auto* base = static_cast<volatile char*>(data);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, rounded / kHugePage), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i < r.end(); ++i)
                for (size_t at = 0; at < kHugePage; at += kPage) base[i * kHugePage + at] = 0;
        });
        return {data, rounded};
    }

    std::mutex mutex_;
    std::vector<Block> idle_;
    size_t idleBytes_ = 0;
};

void giveBackBlock(void* info) {
    auto* block = static_cast<Block*>(info);
    Recycler::shared().giveBack(*block);
    delete block;
}

}  // namespace

QImage originalImage(QSize size, QImage::Format format) {
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = (qsizetype(size.width()) * depth + 31) / 32 * 4;
    const size_t bytes = size_t(bytesPerLine) * size_t(std::max(0, size.height()));
    if (size.isEmpty() || depth <= 0 || bytes < kRecycledFrom) return QImage(size, format);
    auto* block = new Block(Recycler::shared().take(bytes));
    QImage image(static_cast<uchar*>(block->data), size.width(), size.height(), bytesPerLine, format, &giveBackBlock,
                 block);
    if (image.isNull()) {
        giveBackBlock(block);
        throw std::bad_alloc();
    }
    return image;
}

size_t idleOriginalBytes() { return Recycler::shared().idleBytes(); }

void releaseIdleOriginalMemory() { Recycler::shared().releaseIdle(); }

void setIdleOriginalRelease(std::chrono::milliseconds delay) { Recycler::shared().releaseAfterMs = int(delay.count()); }

QImage halve(const QImage& image) {
    const int w = image.width(), h = image.height();
    const int ow = (w + 1) / 2, oh = (h + 1) / 2;
    QImage out = originalImage(QSize(ow, oh), image.format());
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
