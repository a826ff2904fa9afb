// PNG through libpng, row by row. Internal to the image module.
#pragma once

#include "platform/image/DecodeRequest.h"
#include "platform/image/ExifReader.h"
#include "platform/image/InputFile.h"

#include <cstddef>

namespace kerravine::image::detail {

// Header only: size, orientation (eXIf), capture time.
ImageProperties pngProperties(const InputFile& file, ExifDecoding decoding = ExifDecoding::plainFirst);
Raster pngDecode(const InputFile& file, const Request& request);
// For tests: the largest single allocation libpng asked for since the last call.
size_t pngLargestAllocationForTesting();

}  // namespace kerravine::image::detail
