// The parts of LibraryScanner::scan, open to tests: the walk with an injectable property
// reader, the EXIF date parser and the file-browser sort.
#pragma once

#include "library/io/LibraryScanner.h"
#include "platform/image/ImageSource.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace kerravine::scanning {

// Reads the header facts of one candidate; throws when the file is no readable image.
using PropertyReader = std::function<image::ImageProperties(const std::filesystem::path&)>;

// LibraryScanner::scan with `readProperties` in place of the image module's reader.
ScanResult scanFolder(const FileUrl& folder, const LibraryScanner::ScanProgress& progress, std::stop_token stop,
                      const PropertyReader& readProperties);

// An EXIF date text "yyyy:MM:dd HH:mm:ss" (trailing blanks and NULs ignored) read as
// wall-clock time in the process's time zone, as seconds since 2001-01-01 UTC. Anything
// else, including out-of-range fields and subseconds, gives no date. A time inside a
// daylight-saving gap is moved forward by the gap, as mktime does.
std::optional<double> parseCaptureDate(std::string_view text);

// Sorts by the file browser's order of the paths, ties broken by bytes.
void sortInFileBrowserOrder(PhotoList& photos);

}  // namespace kerravine::scanning
