// TiffProbe: facts of a TIFF-structured file read through libtiff, for callers that must tell
// a camera file from an ordinary picture without decoding it.
#pragma once

#include <filesystem>

namespace kerravine::image {

// Whether a TIFF-structured file is an ordinary image: it names no camera maker and is no DNG.
// False when libtiff cannot open it.
bool isPlainTiff(const std::filesystem::path& path);

}  // namespace kerravine::image
