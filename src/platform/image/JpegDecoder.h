// JPEG through libjpeg-turbo, scaled in the DCT where a reduced rendition allows; full decodes
// are turned upright here. Internal to the image module.
#pragma once

#include "platform/image/DecodeRequest.h"
#include "platform/image/ExifReader.h"
#include "platform/image/InputFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kerravine::image::detail {

// Header only: size, orientation, capture time.
ImageProperties jpegProperties(const InputFile& file, ExifDecoding decoding = ExifDecoding::plainFirst);
Raster jpegDecode(const InputFile& file, const Request& request);
// Decodes a JPEG held in memory (RAW previews); `name` is for messages.
Raster jpegDecodeMemory(const std::filesystem::path& name, const uint8_t* data, size_t size, const Request& request);

}  // namespace kerravine::image::detail
