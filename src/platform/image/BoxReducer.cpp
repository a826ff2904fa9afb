#include "platform/image/BoxReducer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kerravine::image::detail {

BoxReducer::BoxReducer(int width, int height, int factor, bool hasAlpha, bool premultipliedInput)
    : width_(width), height_(height), factor_(std::max(1, factor)), hasAlpha_(hasAlpha),
      premultiplied_(premultipliedInput) {
    const int outW = (width_ + factor_ - 1) / factor_;
    const int outH = (height_ + factor_ - 1) / factor_;
    out_ = QImage(outW, outH, hasAlpha_ ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out_.isNull()) throw std::bad_alloc();
    if (factor_ > 1) sums_.assign(size_t(outW) * 4, 0);
}

int BoxReducer::factorFor(QSize source, QSize target) {
    if (target.width() <= 0 || target.height() <= 0) return 1;
    return std::max(1, std::min(source.width() / target.width(), source.height() / target.height()));
}

void BoxReducer::addRow(const uint8_t* p) {
    if (outRow_ >= out_.height()) return;
    if (factor_ == 1) {
        auto* line = out_.scanLine(outRow_++);
        std::memcpy(line, p, size_t(width_) * 4);
        if (!hasAlpha_) {
            for (int x = 0; x < width_; ++x) line[4 * x + 3] = 0xFF;
        } else if (premultiplied_) {
            for (int x = 0; x < width_; ++x) {
                uint8_t* q = line + 4 * x;
                const unsigned a = q[3];
                if (a == 0 || a == 255) continue;
                for (int c = 0; c < 3; ++c) q[c] = uint8_t(std::min(255u, (q[c] * 255u + a / 2) / a));
            }
        }
        return;
    }
    uint64_t* s = sums_.data();
    for (int x = 0, ox = 0, left = factor_; x < width_; ++x) {
        const uint8_t* q = p + 4 * x;
        uint64_t* cell = s + 4 * ox;
        if (!hasAlpha_) {
            cell[0] += q[0];
            cell[1] += q[1];
            cell[2] += q[2];
        } else {
            // Colours are weighted by alpha so transparent pixels add nothing.
            const unsigned a = q[3];
            const unsigned w = premultiplied_ ? 255u : a;
            cell[0] += uint64_t(q[0]) * w;
            cell[1] += uint64_t(q[1]) * w;
            cell[2] += uint64_t(q[2]) * w;
            cell[3] += a;
        }
        if (--left == 0) {
            ++ox;
            left = factor_;
        }
    }
    if (++rowsInCell_ == factor_) flush();
}

void BoxReducer::flush() {
    if (rowsInCell_ == 0) return;
    uint8_t* line = out_.scanLine(outRow_);
    uint64_t* s = sums_.data();
    for (int ox = 0; ox < out_.width(); ++ox) {
        uint64_t* cell = s + 4 * ox;
        const uint64_t cols = uint64_t(std::min(factor_, width_ - ox * factor_));
        const uint64_t n = cols * uint64_t(rowsInCell_);
        uint8_t* q = line + 4 * ox;
        if (!hasAlpha_) {
            for (int c = 0; c < 3; ++c) q[c] = uint8_t((cell[c] + n / 2) / n);
            q[3] = 0xFF;
        } else {
            const uint64_t alphaSum = cell[3];
            q[3] = uint8_t((alphaSum + n / 2) / n);
            for (int c = 0; c < 3; ++c)
                q[c] = alphaSum == 0 ? 0 : uint8_t(std::min<uint64_t>(255, (cell[c] + alphaSum / 2) / alphaSum));
        }
        cell[0] = cell[1] = cell[2] = cell[3] = 0;
    }
    ++outRow_;
    rowsInCell_ = 0;
}

QImage BoxReducer::finish() {
    if (factor_ > 1) flush();
    if (outRow_ < out_.height()) throw std::runtime_error("missing rows");
    return std::move(out_);
}

}  // namespace kerravine::image::detail
