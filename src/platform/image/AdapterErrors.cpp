#include "platform/image/AdapterErrors.h"

#include <string>

namespace kerravine::image::detail {

namespace {

std::string displayName(const std::filesystem::path& path) {
    return path.filename().string();
}

}  // namespace

void throwCorrupt(const std::filesystem::path& path, const std::string& detail) {
    std::string text = "The file \"" + displayName(path) + "\" could not be read because it is corrupt";
    if (!detail.empty()) text += " (" + detail + ")";
    throw ImageError(corruptCode, text + ".");
}

void throwReadError(const std::filesystem::path& path, int err) {
    throw ImageError(readCode, "The file \"" + displayName(path) + "\" could not be read (" + errnoText(err) + ").");
}

void throwUnsupported(const std::filesystem::path& path, const std::string& detail) {
    std::string text = "The file \"" + displayName(path) + "\" is not in an image format that can be read";
    if (!detail.empty()) text += " (" + detail + ")";
    throw ImageError(unsupportedCode, text + ".");
}

void throwTooLarge(const std::filesystem::path& path, int64_t width, int64_t height) {
    throw ImageTooLarge("The image \"" + displayName(path) + "\" is too large to open (" + std::to_string(width) +
                            " x " + std::to_string(height) + " pixels).",
                        width, height);
}

void checkLimits(const std::filesystem::path& path, int64_t width, int64_t height, const DecodeLimits& limits,
                 int bytesPerPixel) {
    if (width <= 0 || height <= 0) throwCorrupt(path, "no image size");
    // Both factors are below 2^32 in every format we read, so the product cannot overflow.
    const int64_t pixels = width * height;
    if (width > (int64_t(1) << 31) || height > (int64_t(1) << 31) || pixels > limits.maxPixels ||
        pixels > limits.maxBytes / bytesPerPixel)
        throwTooLarge(path, width, height);
}

}  // namespace kerravine::image::detail
