// Internal to the image module: the size libheif will really decode for a HEIF whose primary
// image is derived from others (a grid of tiles or an overlay). Their canvas size is stored in
// the item's own data, apart from the 'ispe' property the caps would otherwise be checked on,
// so a tiny file can claim a small image and make libheif allocate a 32000 x 32000 canvas.
#pragma once

#include "platform/image/ImageInternal.h"

#include <QSize>

#include <optional>

namespace kerravine::image::detail {

// The canvas of the primary item when it is a grid ('grid') or an overlay ('iovl'); nullopt
// for a coded image, or when the file's item boxes cannot be read (libheif then reports it).
std::optional<QSize> heifDerivedCanvas(const InputFile& file);

}  // namespace kerravine::image::detail
