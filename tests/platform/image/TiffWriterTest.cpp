// The one-pass TIFF writer and the metadata it carries, read back through Exiv2 and libtiff.
#include "platform/Errors.h"
#include "platform/image/ExportMetadata.h"
#include "platform/image/ImageFixtures.h"
#include "platform/image/TiffProbe.h"
#include "platform/image/TiffWriter.h"
#include "support/TestUtil.h"

#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace kerravine::image {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The path must not exist yet, because O_EXCL refuses to reuse a file. A failed ASSERT_GE leaves
// only this helper, not the test that called it.
void writeSolid(const fs::path& path, int width, int height, const ExportMetadata& metadata) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    Rgba16TiffWriter out(fd, path, width, height, metadata);
    std::vector<uint16_t> strip(size_t(width) * 4 * size_t(out.rowsPerStrip()), 0x1234);
    // The one buffer holds a full strip and serves them all; the last strip passes only the rows
    // that remain. With 16 rows per strip and a height of 20, the calls write 16 and then 4.
    for (int y = 0; y < height; y += out.rowsPerStrip()) out.writeStrip(strip.data(), std::min(out.rowsPerStrip(), height - y));
    out.finish();
}

TEST(TiffWriterTest, EntriesOfEveryShapeRoundTrip) {
    TempDir dir;
    // An entry is tag, TIFF type, count and raw little-endian bytes. The count is of values, not
    // bytes: the ISO entry holds one 16-bit value, 90 01, which is 0x0190 or 400, and a rational
    // counts as one although it fills eight bytes. Text counts its closing NUL. The strings need
    // their explicit lengths, since a plain literal would end at the first zero byte.
    ExportMetadata m;
    m.imageTexts = {{271, "Maker"}, {315, "Someone"}};
    // Values of one, four and more bytes: inline, inline filled, and placed after the entries.
    m.exif = {{0x829A, 5, 1, std::string("\x01\0\0\0\xFA\0\0\0", 8)},  // ExposureTime 1/250
              {0x8827, 3, 1, std::string("\x90\x01", 2)},                // ISO 400
              {0x9003, 2, 5, std::string("2024\0", 5)},                  // DateTimeOriginal (odd length)
              {0xA434, 2, 4, std::string("50m\0", 4)}};                  // LensModel
    m.gps = {{0x0001, 2, 2, std::string("S\0", 2)}, {0x0006, 5, 1, std::string("\x0A\0\0\0\x01\0\0\0", 8)}};
    // Comes after exif is filled, because on metadata without Exif entries it adds nothing.
    m.setPixelSize(7, 3);
    writeSolid(dir / "a.tif", 7, 3, m);

    auto image = Exiv2::ImageFactory::open((dir / "a.tif").string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    EXPECT_EQ(exif["Exif.Image.Make"].toString(), "Maker");
    EXPECT_EQ(exif["Exif.Image.Artist"].toString(), "Someone");
    EXPECT_EQ(exif["Exif.Photo.ExposureTime"].toString(), "1/250");
    EXPECT_EQ(exif["Exif.Photo.ISOSpeedRatings"].toString(), "400");
    EXPECT_EQ(exif["Exif.Photo.DateTimeOriginal"].toString(), "2024");
    EXPECT_EQ(exif["Exif.Photo.LensModel"].toString(), "50m");
    EXPECT_EQ(exif["Exif.Photo.PixelXDimension"].toLong(), 7);
    EXPECT_EQ(exif["Exif.Photo.PixelYDimension"].toLong(), 3);
    // No entry above gives a colour space; setPixelSize adds it together with the two dimensions.
    EXPECT_EQ(exif["Exif.Photo.ColorSpace"].toLong(), 1);
    EXPECT_EQ(exif["Exif.GPSInfo.GPSLatitudeRef"].toString(), "S");
    EXPECT_EQ(exif["Exif.GPSInfo.GPSAltitude"].toString(), "10/1");
    EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 1);
    EXPECT_FALSE(isPlainTiff(dir / "a.tif"));  // it names a maker
}

TEST(TiffWriterTest, PixelSizeIsOnlyAddedWhereExifIs) {
    ExportMetadata none;
    none.setPixelSize(10, 20);
    EXPECT_TRUE(none.empty());
    ExportMetadata some;
    // One entry is already a pixel width, 5, and the other has a tag above all those to be added.
    // The result must replace the first, not repeat it, and stay in ascending tag order, as a TIFF
    // directory requires.
    some.exif = {{0xA002, 4, 1, std::string("\x05\0\0\0", 4)}, {0xA420, 2, 2, std::string("x\0", 2)}};
    some.setPixelSize(10, 20);
    ASSERT_EQ(some.exif.size(), 4u);
    EXPECT_EQ(some.exif[0].tag, 0xA001);
    EXPECT_EQ(some.exif[1], (TiffEntry{0xA002, 4, 1, std::string("\x0A\0\0\0", 4)}));  // replaced
    EXPECT_EQ(some.exif[2], (TiffEntry{0xA003, 4, 1, std::string("\x14\0\0\0", 4)}));
    EXPECT_EQ(some.exif[3].tag, 0xA420);
}

// No value means the file could not be read as it should; an empty value means it was read and has
// nothing to carry. Callers can tell the two apart only if a text file gives the second and a
// missing file the first.
TEST(TiffWriterTest, ReadingKnowsUnreadableFromUnknown) {
    TempDir dir;
    std::string words;
    for (int i = 0; i < 100; ++i) words += "plain words, no image. ";
    test::writeBytes(dir / "notes.txt", words);
    const std::optional<ExportMetadata> unknown = readExportMetadata(dir / "notes.txt");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE(unknown->empty());
    EXPECT_FALSE(readExportMetadata(dir / "missing.jpg").has_value());
    // A TIFF-shaped file cut short is no image to carry from.
    test::writeBytes(dir / "cut.tif", std::string("II*\0\x08\0\0\0\xFF\xFF", 10));
    // The header points to a directory at offset 8, whose count FF FF announces 65535 entries, but
    // the file ends right there at 10 bytes.
    EXPECT_FALSE(readExportMetadata(dir / "cut.tif").has_value());
}

TEST(TiffWriterTest, PlainTiffNamesNoCamera) {
    TempDir dir;
    writeSolid(dir / "plain.tif", 4, 4, {});
    EXPECT_TRUE(isPlainTiff(dir / "plain.tif"));
    test::writeDng(dir / "raw.dng", 16, 16);
    // A DNG is itself built as a TIFF, so the TIFF header alone cannot decide the answer.
    EXPECT_FALSE(isPlainTiff(dir / "raw.dng"));
    test::writeBytes(dir / "junk.tif", "nothing");
    // Content that is no TIFF gives false, not an exception, whatever the file's extension says.
    EXPECT_FALSE(isPlainTiff(dir / "junk.tif"));
}

// A full disk is reported with its errno, whichever call meets it first.
TEST(TiffWriterTest, FullDiskFailsWithItsError) {
    // Linux opens /dev/full like any file but fails writes to it with ENOSPC, so no disk has to be
    // filled. The writer is constructed inside the try block because its constructor may be the
    // first to write.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    try {
        Rgba16TiffWriter out(fd, "/dev/full", 64, 64, {});
        std::vector<uint16_t> strip(size_t(64) * 4 * size_t(out.rowsPerStrip()));
        for (int y = 0; y < 64; y += out.rowsPerStrip()) out.writeStrip(strip.data(), std::min(out.rowsPerStrip(), 64 - y));
        out.finish();
        ADD_FAILURE() << "nothing failed";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorNumber(), ENOSPC);
    }
}

}  // namespace
}  // namespace kerravine::image
