// ImageSource: the one image I/O module. Every photo the library reads passes through it.
//
//   ImageProperties p = image::readProperties(path);     // header only: size, orientation, date
//   QImage small = image::reducedUpright(path, 256);      // long side <= 256, upright, sRGB
//   QImage full  = image::fullUpright(path);              // every pixel, upright, sRGB
//
// Formats are told by their content (magic bytes), never by the extension: JPEG, PNG, TIFF,
// HEIF/HEIC and the camera RAW formats LibRaw reads. Pixel and memory caps are checked from
// the header before anything is allocated. Embedded ICC profiles are converted to sRGB.
// The libraries' own messages never reach stderr; their failures throw ImageError.
//
// Thread-safe: any number of threads may decode different files at once.
#pragma once

#include "platform/Errors.h"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace kerravine::image {

enum class ImageFormat { unknown, jpeg, png, tiff, heif, raw };

struct ImageProperties {
    ImageFormat format = ImageFormat::unknown;
    int64_t width = 0;        // stored pixel width of image 0 (orientation not applied)
    int64_t height = 0;       // stored pixel height
    // EXIF orientation 1..8 (TIFF and RAW: their own orientation tag). HEIF: libheif applies
    // the file's irot/imir transforms itself; 6 when they swap the sides, else 1.
    int orientation = 1;
    // EXIF DateTimeOriginal as written ("yyyy:MM:dd HH:mm:ss"), absent when missing.
    std::optional<std::string> dateTimeOriginal;
    // Width and height after the orientation is applied.
    int64_t uprightWidth() const { return orientation >= 5 ? height : width; }
    int64_t uprightHeight() const { return orientation >= 5 ? width : height; }
};

struct DecodeLimits {
    int64_t maxPixels = 400'000'000;          // decoded pixel count of any image
    int64_t maxBytes = int64_t(4) << 30;      // memory for the decoded pixels
};

// What to do with an alpha channel.
enum class Alpha {
    keep,         // Format_ARGB32_Premultiplied when the image has alpha, else Format_RGB32
    overWhite,    // composited over white: always Format_RGB32
    overBlack,    // composited over black: always Format_RGB32
};

// Errors of this module: domain "Kerravine", code 259 (corrupt file), 3328 (unsupported
// format) or 256 (read error), with an English message naming the file.
class ImageError : public Error {
public:
    ImageError(int code, const std::string& message) : Error("Kerravine", code, message) {}
};

// The image (as the decoder would produce it) breaks the pixel or memory cap.
class ImageTooLarge : public ImageError {
public:
    ImageTooLarge(const std::string& message, int64_t width, int64_t height)
        : ImageError(256, message), width_(width), height_(height) {}
    int64_t width() const noexcept { return width_; }
    int64_t height() const noexcept { return height_; }

private:
    int64_t width_, height_;
};

// The format told by the file's first bytes. TIFF-structured files are RAW when they carry
// DNG or Canon RAW markers, or when their name is not that of a general image type; the
// extension decides nothing else. unknown for anything else. Throws FileError when the file
// cannot be opened (symlinks, FIFOs and folders are refused).
ImageFormat sniffFormat(const std::filesystem::path& path);

// Header-level facts of image 0. Throws ImageError or FileError.
ImageProperties readProperties(const std::filesystem::path& path);

// Whether a RAW file's embedded preview may stand in for developing the sensor data.
enum class EmbeddedPreview { allowed, never };

// A reduced rendition: upright (orientation applied), sRGB, long side
// min(maxPixelSize, the image's long side) (never enlarged), short side rounded, at least 1.
// RAW files may use their embedded preview when it shows the whole frame and its long side is
// at least `maxPixelSize` (unless `preview` is never); otherwise they are developed at half
// size. JPEG, HEIF and RAW previews ignore EXIF thumbnails. Throws ImageError or FileError.
QImage reducedUpright(const std::filesystem::path& path, int maxPixelSize, Alpha alpha = Alpha::keep,
                      const DecodeLimits& limits = {}, EmbeddedPreview preview = EmbeddedPreview::allowed);

// Memory for decoded pixels, for callers that recycle it: an image of that size and format
// whose pixels may hold anything, or a null image to take fresh memory.
using PixelAllocator = std::function<QImage(QSize size, QImage::Format format)>;

// The full image, upright and sRGB. RAW files are always developed. The pixel cap applies to
// the size the decoder will produce (a RAW's developed size may exceed its stored size).
// A stop request ends the decode early with Cancelled (row loops, LibRaw's progress callback),
// never with a partial image. JPEGs decode into memory from `allocate` when one is given.
QImage fullUpright(const std::filesystem::path& path, Alpha alpha = Alpha::keep, const DecodeLimits& limits = {},
                   std::stop_token cancel = {}, const PixelAllocator& allocate = {});

// Call once in main() before any thread starts: initialises and silences the libraries.
void initializeLibraries();

}  // namespace kerravine::image
