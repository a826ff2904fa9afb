/*
 * Writes small synthetic DNG raw files and adds camera metadata to them. The scene function in the
 * spec gives a colour for each pixel, of which one channel is kept, as behind a colour filter, and
 * stored as an uncompressed 16-bit value. Metadata is added to an existing file in place, so the
 * raw file has to be written first.
 */
#include "film/engine/DngFixture.h"

#include <exiv2/exiv2.hpp>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace kerravine::test {

// The width must be at least 1, because the strip height is found by dividing by it.
void writeDng(const std::filesystem::path& path, const DngSpec& layout) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) throw std::runtime_error("cannot create " + path.string());
    const uint8_t dngVersion[] = {1, 4, 0, 0};
    const uint8_t backward[] = {1, 1, 0, 0};
    const uint16_t repeat[] = {2, 2};
    const uint8_t pattern[] = {0, 1, 1, 2};  // R G / G B
    // DNG colour matrices lead from XYZ to camera colour, so with this one the camera's own
    // colours are linear sRGB.
    const float xyzToSrgb[] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                               0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};
    // Equal values mean that white has the same level in all channels, so the scene's colours need
    // no white balance.
    const float neutral[] = {1, 1, 1};
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(layout.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(layout.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(32803));  // CFA
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(layout.orientation));
    // Aims at strips of 64 KiB with two bytes per pixel: a width of 100 gives 65536 / 200 = 327
    // rows. Very wide images would give 0, so one row is the least.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(std::max(1, 65536 / (layout.width * 2))));
    TIFFSetField(tiff, TIFFTAG_MAKE, "Kerravine");
    TIFFSetField(tiff, TIFFTAG_MODEL, "Fixture");
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Kerravine Fixture");
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
    if (layout.withColourMatrix) {
        TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, xyzToSrgb);
        TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21));  // D65
    }
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    const uint32_t white = 65535;
    TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &white);
    std::vector<uint16_t> row(size_t(layout.width));
    for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
            float rgb[3];
            layout.scene(x, y, rgb);
            // Must agree with the pattern tag above: even rows hold red and green, odd rows green
            // and blue.
            const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            // Clamping first keeps the value within 16 bits, where 1.2 would otherwise wrap round.
            // An input of 0.5 gives 32767.5, stored as 32768.
            row[size_t(x)] = uint16_t(std::lround(std::clamp(rgb[channel], 0.0f, 1.0f) * 65535));
        }
        if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) < 0) {
            // The handle is closed before throwing, since nothing else would release it.
            TIFFClose(tiff);
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    TIFFClose(tiff);
}

void addSourceMetadata(const std::filesystem::path& path, bool withGps) {
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:20:30";
    Exiv2::DataValue note(Exiv2::undefined);
    // The length of 14 covers the text without its closing zero byte.
    note.read(reinterpret_cast<const Exiv2::byte*>("KERRAVINE-NOTE"), 14);
    exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
    if (withGps) {
        exif["Exif.GPSInfo.GPSVersionID"] = "2 2 0 0";
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        exif["Exif.GPSInfo.GPSLatitude"] = "52/1 31/1 0/1";
    }
    image->iptcData()["Iptc.Application2.Caption"] = "Harbour at dawn";
    image->xmpData()["Xmp.aux.Lens"] = "Fixture 50mm";
    // Everything above changed only the copy in memory; this call writes it to the file.
    image->writeMetadata();
}

}  // namespace kerravine::test
