// OriginalLoader: one original photo file to one full-resolution, upright bitmap for viewing.
// Stateless and blocking; called on the decode queue only.
//
// Fails, in this order: a stop already requested (Cancelled); a file that is not readable
// ("Kerravine"/2); not an image or no usable pixel size (the corrupt-file error); more than
// 80,000,000 pixels, by the header and by the size the decoder will produce ("Kerravine"/1);
// a failed decode (corrupt-file, or "Kerravine"/2 when the file went away meanwhile); a stop
// requested during the decode (Cancelled, never the image).
#pragma once

#include "platform/Errors.h"
#include "ui/review/DecodedOriginal.h"

#include <filesystem>
#include <memory>
#include <stop_token>

namespace kerravine::OriginalLoader {

inline constexpr double maxPixels = 80'000'000;

inline const char* const unavailableText = "Source unavailable. Reconnect the drive or check the file location.";
inline const char* const tooLargeText = "Image exceeds the 80 MP preview limit. Open it externally.";
inline const char* const corruptText = "The file couldn't be opened because it isn't in the correct format.";

Error unavailableError();
Error tooLargeError();
Error corruptError();  // domain "Kerravine", code 259: the standard corrupt-file problem

std::shared_ptr<const DecodedOriginal> load(const std::filesystem::path& path, std::stop_token cancel = {});

// Readable now: a regular file (through symlinks) the process may read.
bool isReadable(const std::filesystem::path& path);

}  // namespace kerravine::OriginalLoader
