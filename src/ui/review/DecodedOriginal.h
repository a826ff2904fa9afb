// DecodedOriginal: one original photo decoded at full resolution, upright and sRGB, with a
// pyramid of halved copies for drawing it small. Immutable once built and shared between the
// decode thread and the panes, so handing it over copies no pixels.
//
// Originals' pixels live in recycled memory (originalImage): the memory of an original no
// longer held goes to the next one, which then decodes into pages that are already mapped.
#pragma once

#include <QImage>

#include <chrono>
#include <memory>
#include <stop_token>
#include <vector>

namespace kerravine {

struct DecodedOriginal {
    QImage full;               // Format_RGB32 or Format_ARGB32_Premultiplied
    std::vector<QImage> mips;  // each half the size of the one before (rounded up), full excluded

    QSize size() const { return full.size(); }
    // The smallest level at least `deviceWidth` × `deviceHeight` pixels (the full image when
    // none is), so downscaling never starts from far more pixels than it lands on.
    const QImage& levelFor(double deviceWidth, double deviceHeight) const;

    // Builds the pyramid down to a long side of `smallest` pixels. Throws Cancelled.
    static std::shared_ptr<const DecodedOriginal> make(QImage full, std::stop_token cancel = {}, int smallest = 256);
};

// A 2×2 box reduction (the last row or column of an odd size stands alone). Premultiplied or
// opaque pixels only, so plain channel means are right.
QImage halve(const QImage& image);

// An image with uninitialised pixels in recycled memory: a block given back by an image gone
// since, or fresh memory mapped in parallel. Blocks of at most kIdleOriginalBytes wait for reuse;
// once none was given back for a while (a minute, on the application's thread) they are freed.
QImage originalImage(QSize size, QImage::Format format);
inline constexpr size_t kIdleOriginalBytes = size_t(384) << 20;
// The bytes of recycled memory waiting for reuse.
size_t idleOriginalBytes();
// Frees the memory waiting for reuse now.
void releaseIdleOriginalMemory();
// How long idle memory waits after the last block came back (tests shorten it).
void setIdleOriginalRelease(std::chrono::milliseconds delay);

}  // namespace kerravine
