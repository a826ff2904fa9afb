// ByteOrder: the 16- and 32-bit fields of TIFF, EXIF and HEIF headers, in either byte order.
//
//   uint32_t offset = load32(p, little);   // little: "II" TIFF; big: "MM" TIFF, HEIF boxes
#pragma once

#include <cstdint>

namespace kerravine::image::detail {

inline uint16_t load16(const uint8_t* p, bool little) {
    return little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}

inline uint32_t load32(const uint8_t* p, bool little) {
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                  : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace kerravine::image::detail
