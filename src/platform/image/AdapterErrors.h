// The failures every format adapter reports, as ImageError with the file's name, and the
// size caps they check before allocating. Internal to the image module.
#pragma once

#include "platform/Files.h"
#include "platform/image/ImageSource.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kerravine::image::detail {

// The platform's file-problem codes, as the adapters use them.
inline constexpr int corruptCode = static_cast<int>(FileProblem::corruptFile);
inline constexpr int readCode = static_cast<int>(FileProblem::readUnknown);
inline constexpr int unsupportedCode = static_cast<int>(FileProblem::unsupported);

[[noreturn]] void throwCorrupt(const std::filesystem::path& path, const std::string& detail);
[[noreturn]] void throwUnsupported(const std::filesystem::path& path, const std::string& detail);
[[noreturn]] void throwTooLarge(const std::filesystem::path& path, int64_t width, int64_t height);
// The medium failed (EIO, a drive pulled out): a read error, never a corrupt file.
[[noreturn]] void throwReadError(const std::filesystem::path& path, int err);

// Throws when width × height breaks the pixel cap or `bytesPerPixel` × pixels the memory cap.
void checkLimits(const std::filesystem::path& path, int64_t width, int64_t height, const DecodeLimits& limits,
                 int bytesPerPixel = 4);

}  // namespace kerravine::image::detail
