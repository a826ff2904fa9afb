// Orientation and capture time from EXIF (TIFF-structured) blocks: the plain directory reader
// (PlainExif.h) where it is sure, Exiv2 behind it. A broken block never makes an image
// unreadable: it only loses these facts. Internal to the image module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kerravine::image::detail {

class HeaderReader;

struct ExifFacts {
    int orientation = 0;  // 0: absent or out of range
    std::optional<std::string> dateTimeOriginal;
    bool operator==(const ExifFacts&) const = default;
};

// How EXIF blocks are decoded: the plain directory reader with Exiv2 behind it, or Exiv2 alone
// (the reference the plain reader is held to).
enum class ExifDecoding { plainFirst, exiv2Only };

ExifFacts readExifBlock(const uint8_t* data, size_t size, ExifDecoding decoding = ExifDecoding::plainFirst);
// The same for a block lying at [offset, offset + size) of the file, read only as far as needed.
ExifFacts readExifRange(HeaderReader& in, int64_t offset, size_t size,
                        ExifDecoding decoding = ExifDecoding::plainFirst);
// EXIF of a whole file read by Exiv2 (fallback when the format library cannot read it).
ExifFacts readExifFile(const std::string& bytes);

}  // namespace kerravine::image::detail
