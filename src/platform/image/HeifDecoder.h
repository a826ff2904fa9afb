// HEIF/HEIC through libheif: the primary image, upright (libheif applies irot/imir).
// Internal to the image module.
#pragma once

#include "platform/image/DecodeRequest.h"
#include "platform/image/InputFile.h"

namespace kerravine::image::detail {

// Header only: the upright size (orientation 6 when the transforms swap the sides, else 1).
ImageProperties heifProperties(const InputFile& file);
Raster heifDecode(const InputFile& file, const Request& request);

}  // namespace kerravine::image::detail
