// The EXIF facts of a plainly laid-out block, read straight from its TIFF directories without
// Exiv2, and equal to what Exiv2 gives. Internal to the image module.
#pragma once

#include "platform/image/ExifReader.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kerravine::image::detail {

// A block of bytes read by offset: a buffer in memory or a range of an open file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint32_t size() const = 0;
    // Exactly `n` bytes at `offset`; false unless they all lie inside the block.
    virtual bool read(uint32_t offset, void* out, size_t n) const = 0;
};

// nullopt when the block is not plain enough to be sure, and Exiv2 must decode it.
std::optional<ExifFacts> readPlainExif(const ByteSource& block);

}  // namespace kerravine::image::detail
