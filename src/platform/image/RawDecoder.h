// Camera RAW through LibRaw: embedded previews for reduced renditions where they show the whole
// frame, developments otherwise. Internal to the image module; RawDevelopment.h is the linear
// development the film engine uses.
#pragma once

#include "platform/image/DecodeRequest.h"
#include "platform/image/InputFile.h"

namespace kerravine::image::detail {

// Both report unsupportedCode when LibRaw does not know the file.
ImageProperties rawProperties(const InputFile& file);
Raster rawDecode(const InputFile& file, const Request& request);

}  // namespace kerravine::image::detail
