// TIFF through libtiff, read in bands of strips. Internal to the image module.
#pragma once

#include "platform/image/DecodeRequest.h"
#include "platform/image/InputFile.h"

namespace kerravine::image::detail {

// Header only: size and the file's own orientation tag.
ImageProperties tiffProperties(const InputFile& file);
Raster tiffDecode(const InputFile& file, const Request& request);

}  // namespace kerravine::image::detail
