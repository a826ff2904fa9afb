// Writers of small test images in every format the image module reads, made with the same
// libraries the application links. Nothing is downloaded or committed.
#pragma once

#include <QColor>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kerravine::test {

// Four flat quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
QImage quadrants(int width, int height);
extern const QColor quadrantColors[4];  // TL, TR, BL, BR

struct ExifTags {
    int orientation = 0;  // 0: no tag
    std::string dateTimeOriginal;
};

// JPEG bytes from `image` (RGB), with an EXIF APP1 segment when tags are given.
std::string jpegBytes(const QImage& image, const ExifTags& exif = {}, int quality = 95,
                      const std::string& iccProfile = {});
// PNG from `image` (Format_ARGB32 straight alpha kept as RGBA, else RGB).
std::string pngBytes(const QImage& image, bool interlaced = false, const std::string& iccProfile = {},
                     const ExifTags& exif = {});
// TIFF (RGB, 8 or 16 bits per sample, optional alpha) with an Orientation tag.
void writeTiff(const std::filesystem::path& path, const QImage& image, int bitsPerSample, int orientation = 1);
// A small DNG: CFA data with DNGVersion, ColorMatrix1, AsShotNeutral and Orientation; a
// DefaultScale other than 1 makes its pixels non-square (developed wider than stored).
void writeDng(const std::filesystem::path& path, int width, int height, int orientation = 1,
              float defaultScaleX = 1.0f);
// HEIC through libheif's HEVC encoder; false when none is available.
// `exifOrientation` also stores an EXIF block with that Orientation (0: none).
bool writeHeic(const std::filesystem::path& path, const QImage& image, int orientation = 1, int exifOrientation = 0);

void writeBytes(const std::filesystem::path& path, const std::string& bytes);

// A hand-made PNG: the signature, an IHDR of `width` x `height` (8 bits; colour type 6, RGBA,
// unless told; Adam7 when `interlaced`), one IDAT holding `data` and, when `end`, an IEND.
// Chunk checksums are right, so libpng reads the header and fails, if at all, on the data.
std::string pngByHand(uint32_t width, uint32_t height, const std::string& data, bool interlaced = false,
                      int colorType = 6, bool end = true);
// One PNG chunk: length, type, body and checksum.
std::string pngChunk(const std::string& type, const std::string& body);
// A little zlib stream of one zero byte: valid data that holds far fewer rows than any header claims.
inline const std::string kTinyPngData("\x78\x9C\x63\x00\x00\x00\x01\x00\x01", 9);

// An ICC profile whose primaries are sRGB's, permuted: stored red shows as sRGB green,
// stored green as red.
std::string swappedPrimariesProfile();

// Redirects standard error to a file while alive; text() returns what was written.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string text();

private:
    int saved_ = -1;
    std::filesystem::path file_;
};

// Colour distance for lossy formats.
bool near(QColor a, QColor b, int tolerance = 24);

}  // namespace kerravine::test
