// Internal to the image module: the open file, the decoded raster handed from each format
// adapter to the shared finishing steps, and the helpers every adapter uses.
//
// Adapters produce 8-bit BGRA rows in QImage::Format_ARGB32 layout (straight alpha) or
// Format_RGB32 when the image has no alpha. Colour conversion, alpha handling, the final
// resample and the orientation are done once, in ImageSource.cpp.
#pragma once

#include "platform/Files.h"
#include "platform/image/ImageSource.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <bit>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kerravine::image::detail {

static_assert(std::endian::native == std::endian::little, "BGRA row layout assumes little-endian");

// The platform's file-problem codes, as the adapters use them.
inline constexpr int corruptCode = static_cast<int>(FileProblem::corruptFile);
inline constexpr int readCode = static_cast<int>(FileProblem::readUnknown);
inline constexpr int unsupportedCode = static_cast<int>(FileProblem::unsupported);

[[noreturn]] void throwCorrupt(const std::filesystem::path& path, const std::string& detail);
[[noreturn]] void throwUnsupported(const std::filesystem::path& path, const std::string& detail);
[[noreturn]] void throwTooLarge(const std::filesystem::path& path, int64_t width, int64_t height);
// The medium failed (EIO, a drive pulled out): a read error, never a corrupt file.
[[noreturn]] void throwReadError(const std::filesystem::path& path, int err);

// The positioned read behind the libraries' read callbacks. A failure leaves its errno in
// `readErrno`, so the adapter can report a read error rather than the library's complaint.
std::optional<size_t> adapterRead(int fd, void* buffer, size_t size, int64_t offset, int& readErrno);
// As above, served from `head` (the file's first bytes, InputFile::head()) when the range
// lies inside it.
std::optional<size_t> adapterRead(std::string_view head, int fd, void* buffer, size_t size, int64_t offset,
                                  int& readErrno);
// Tests make a medium fail here; an empty function restores the real read.
void setAdapterReadForTesting(PositionalRead read);

// A regular file opened for reading, with positioned reads.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    int64_t size() const { return size_; }
    // Lower-cased ASCII extension without the dot.
    const std::string& extension() const { return extension_; }
    // Up to `n` bytes at `offset` (fewer at the end of the file). Throws FileError.
    std::string read(int64_t offset, size_t n) const;
    // Reads exactly `n` bytes into `out`; false at the end of the file.
    bool readExact(int64_t offset, void* out, size_t n) const;
    // The whole file; refused (ImageError) above `maxBytes`.
    std::string readAll(int64_t maxBytes) const;
    // A path that names this very open file (for libraries that insist on opening by name).
    std::string procPath() const;
    // The first bytes of the file, read once at opening (empty when that read failed), so
    // sniffing, headers and EXIF usually cost one read per file.
    std::string_view head() const { return head_; }
    static constexpr size_t kHeadBytes = 64 * 1024;  // room for a JPEG's largest EXIF segment
    // `n` bytes at `offset` from the head; false when they do not all lie inside it.
    bool fromHead(int64_t offset, void* out, size_t n) const;

private:

    std::filesystem::path path_;
    UniqueFd fd_;
    int64_t size_ = 0;
    std::string extension_;
    std::string head_;
};

ImageFormat sniff(const InputFile& file);

// What the caller wants from a decode.
struct Request {
    int maxPixelSize = 0;  // 0: the full image
    DecodeLimits limits;
    EmbeddedPreview preview = EmbeddedPreview::allowed;
    std::stop_token cancel;
    const PixelAllocator* allocate = nullptr;  // the caller's pixel memory, when it recycles some
    bool full() const { return maxPixelSize <= 0; }
    // An image with uninitialised pixels, from the caller's memory when it gives some.
    QImage newImage(int width, int height, QImage::Format format) const {
        if (allocate != nullptr && *allocate) {
            QImage image = (*allocate)(QSize(width, height), format);
            if (!image.isNull() && image.size() == QSize(width, height) && image.format() == format) return image;
        }
        return QImage(width, height, format);
    }
    // Throws Cancelled once a stop was requested.
    void checkCancelled() const { kerravine::checkCancelled(cancel); }
};

// What an adapter hands back.
struct Raster {
    QImage image;            // Format_ARGB32 (straight alpha) or Format_RGB32
    QSize nominal;           // size of the whole picture this raster shows, before reduction
    QByteArray icc;          // embedded ICC profile, empty when none
    int orientation = 1;     // still to be applied (1 when the adapter made it upright)
};

// Throws when width × height breaks the pixel cap or `bytesPerPixel` × pixels the memory cap.
void checkLimits(const std::filesystem::path& path, int64_t width, int64_t height, const DecodeLimits& limits,
                 int bytesPerPixel = 4);

// Final size for a request: the long side is min(maxPixelSize, long side of `size`).
QSize targetSize(QSize size, int maxPixelSize);

// Reads of a file's header through one cached window, so walking many small structures costs
// one pread per window instead of one per field. Not thread-safe (one reader per call).
class HeaderReader {
public:
    explicit HeaderReader(const InputFile& file, size_t window = 16384) : file_(file), window_(window) {}
    const InputFile& file() const { return file_; }
    // Exactly `n` bytes at `offset`; false past the end of the file. Throws FileError.
    bool readExact(int64_t offset, void* out, size_t n);

private:
    const InputFile& file_;
    size_t window_;
    int64_t start_ = 0;
    std::string cached_;
};

// A block of bytes read by offset: a buffer in memory or a range of an open file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint32_t size() const = 0;
    // Exactly `n` bytes at `offset`; false unless they all lie inside the block.
    virtual bool read(uint32_t offset, void* out, size_t n) const = 0;
};

// Facts from an EXIF (TIFF-structured) block, as Exiv2 decodes them.
struct ExifFacts {
    int orientation = 0;  // 0: absent or out of range
    std::optional<std::string> dateTimeOriginal;
    bool operator==(const ExifFacts&) const = default;
};

// How EXIF blocks are decoded: the plain directory reader with Exiv2 behind it, or Exiv2 alone
// (the reference the plain reader is held to).
enum class ExifDecoding { plainFirst, exiv2Only };

// The facts of a plainly laid-out block, equal to Exiv2's; nullopt when the block is not plain
// enough to be sure, and Exiv2 must decode it.
std::optional<ExifFacts> readPlainExif(const ByteSource& block);

ExifFacts readExifBlock(const uint8_t* data, size_t size, ExifDecoding decoding = ExifDecoding::plainFirst);
// The same for a block lying at [offset, offset + size) of the file, read only as far as needed.
ExifFacts readExifRange(HeaderReader& in, int64_t offset, size_t size,
                        ExifDecoding decoding = ExifDecoding::plainFirst);
// EXIF of a whole file read by Exiv2 (fallback when the format library cannot read it).
ExifFacts readExifFile(const std::string& bytes);

// Per-format adapters. `props` functions read the header only.
ImageProperties jpegProperties(const InputFile& file, ExifDecoding decoding = ExifDecoding::plainFirst);
Raster jpegDecode(const InputFile& file, const Request& request);
// Decodes a JPEG held in memory (RAW previews); `name` is for messages.
Raster jpegDecodeMemory(const std::filesystem::path& name, const uint8_t* data, size_t size, const Request& request);

ImageProperties pngProperties(const InputFile& file, ExifDecoding decoding = ExifDecoding::plainFirst);
Raster pngDecode(const InputFile& file, const Request& request);
// For tests: the largest single allocation libpng asked for since the last call.
size_t pngLargestAllocationForTesting();

ImageProperties tiffProperties(const InputFile& file);
Raster tiffDecode(const InputFile& file, const Request& request);

ImageProperties heifProperties(const InputFile& file);
Raster heifDecode(const InputFile& file, const Request& request);

// RAW adapters report unsupportedCode when LibRaw does not know the file.
ImageProperties rawProperties(const InputFile& file);
Raster rawDecode(const InputFile& file, const Request& request);

// Converts Format_ARGB32/RGB32 pixels from the ICC profile to sRGB in place. Profiles that
// cannot be used (not RGB, broken) leave the pixels unchanged.
void convertToSrgb(QImage& image, const QByteArray& icc);
// An ICC profile for RGB primaries (CIE xy of red, green, blue, white) with the sRGB curve.
QByteArray rgbProfile(const double primaries[8]);

// Applies EXIF orientation 1..8.
QImage orient(const QImage& image, int orientation);

// Streams rows into an integer box reduction by `factor` in each direction: the result is
// ceil(width / factor) × ceil(height / factor) pixels, each the mean of its source cell.
class BoxReducer {
public:
    // Input rows are BGRA (Format_ARGB32 layout); premultiplied when `premultipliedInput`.
    BoxReducer(int width, int height, int factor, bool hasAlpha, bool premultipliedInput);
    void addRow(const uint8_t* bgra);
    // Straight-alpha Format_ARGB32, or Format_RGB32 without alpha.
    QImage finish();
    static int factorFor(QSize source, QSize target);

private:
    void flush();
    int width_, height_, factor_;
    bool hasAlpha_, premultiplied_;
    int rowsInCell_ = 0;
    int outRow_ = 0;
    QImage out_;
    std::vector<uint64_t> sums_;  // B, G, R (alpha-weighted) and A per output column
};

}  // namespace kerravine::image::detail
