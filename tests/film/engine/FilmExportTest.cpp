// The exported TIFF read back with Exiv2, libtiff and Little CMS: what travels from the source,
// what is dropped, and the pixel bytes.
#include "film/engine/DngFixture.h"
#include "film/engine/FilmExport.h"
#include "film/engine/FilmImageOps.h"
#include "film/engine/FilmRenderEngine.h"
#include "support/TestUtil.h"

#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kerravine {
namespace {

namespace fs = std::filesystem;
using test::DngSpec;
using test::TempDir;

// Runs the whole export with default settings. get() waits for the result before returning, so a
// caller can open dest on the next line without racing the writer.
void exportTo(const fs::path& source, const fs::path& dest) {
    FilmRenderEngine engine;
    engine.exportTo(source, FilmSettings{}, QUrl::fromLocalFile(QString::fromStdString(dest.string()))).get();
}

// Source metadata of every kind the export carries or drops, beside the fixture's own.
void addRichMetadata(const fs::path& path) {
    // The fixture's entries have to be in the file first. GPS is switched on because the code
    // below adds only longitude, altitude, time and date, while the latitude the export test looks
    // for is not set here.
    test::addSourceMetadata(path, true);
    auto image = Exiv2::ImageFactory::open(path.string());
    // Loads what the fixture wrote. writeMetadata() stores the collections held by this object, so
    // without this read the entries already in the file would not be among those written back.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Artist"] = "A. Photographer";
    exif["Exif.Image.Copyright"] = "(c) 2024 A. Photographer";
    exif["Exif.Image.ImageDescription"] = "Boats";
    exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);  // structure: not carried
    // A negative bias needs the signed Rational type. It is read back as the text "-1/3", so a
    // sign lost on the way shows.
    exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-1, 3);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(50, 1);
    // Exiv2 takes the charset prefix as part of the text form of a user comment and returns it
    // again from toString(), so the expected value below carries it too.
    exif["Exif.Photo.UserComment"] = "charset=Ascii Morning light";
    exif["Exif.Photo.LensModel"] = "Fixture 50mm F2";
    exif["Exif.Photo.SubSecTimeOriginal"] = "25";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    // The seconds are left unreduced on purpose of the comparison: 3600/100 must come back as
    // 3600/100, not 36/1, which shows that numerator and denominator are copied as they stand. The
    // altitude 3405/100 works the same way.
    exif["Exif.GPSInfo.GPSLongitude"] = "13/1 24/1 3600/100";
    exif["Exif.GPSInfo.GPSAltitudeRef"] = uint8_t(0);
    exif["Exif.GPSInfo.GPSAltitude"] = Exiv2::URational(3405, 100);
    exif["Exif.GPSInfo.GPSTimeStamp"] = "10/1 20/1 30/1";
    exif["Exif.GPSInfo.GPSDateStamp"] = "2024:05:01";
    Exiv2::IptcData& iptc = image->iptcData();
    // Creates the first keyword with an empty value. The assignment on the next line then finds
    // this entry and fills it in. add() stores its own copy, so the temporary value may die at the
    // end of the statement.
    iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), Exiv2::Value::create(Exiv2::string).get());
    iptc["Iptc.Application2.Keywords"] = "harbour";
    // Keywords may repeat in IPTC. A second assignment through operator[] would overwrite
    // "harbour", so the second entry goes in through add().
    Exiv2::StringValue second("boats");
    iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &second);
    iptc["Iptc.Application2.City"] = "Kiel";
    // The two XMP entries are a pair: the aux serial number is expected in the export, the dc
    // creator is expected to be dropped.
    image->xmpData()["Xmp.aux.SerialNumber"] = "4711";
    image->xmpData()["Xmp.dc.creator"] = "Not carried";
    image->writeMetadata();
}

// Returns the profile's English description, or an empty string when the bytes don't parse as a
// profile or its colour space is not RGB. A search for "sRGB" in the result therefore fails in
// both cases. The colour space is read before the profile is closed, because the handle is invalid
// afterwards.
std::string iccDescription(const std::vector<uint8_t>& icc) {
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (p == nullptr) return {};
    char text[128] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    const bool rgb = cmsGetColorSpace(p) == cmsSigRgbData;
    cmsCloseProfile(p);
    return rgb ? text : "";
}

TEST(FilmExportTest, CarriesTheSourcesMetadataUprightInSrgb) {
    TempDir dir;
    const fs::path source = dir / "meta.dng", out = dir / "out.tif";
    // Orientation 6 means a quarter turn for display, so the stored 64 × 48 mosaic must come out
    // as 48 × 64 pixels with the tag reset to 1. If the tag were carried as 6, viewers would turn
    // the picture a second time.
    test::writeDng(source, DngSpec{.width = 64, .height = 48, .orientation = 6});
    addRichMetadata(source);
    exportTo(source, out);

    auto image = Exiv2::ImageFactory::open(out.string());
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    // Absent keys become a marker text, so the same helper serves both the carried table, where a
    // missing key prints readably, and the dropped list, which expects the marker.
    const auto text = [&](const char* key) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? std::string("<missing>") : it->toString();
    };
    // Values are compared as Exiv2's text, which keeps fractions as stored: 28/10 is not equal to
    // 14/5 here. The pixel dimensions are those of the turned picture, not of the source.
    const struct {
        const char* key;
        const char* value;
    } carried[] = {
        {"Exif.Image.Orientation", "1"},
        {"Exif.Image.Make", "Kerravine"},
        {"Exif.Image.Artist", "A. Photographer"},
        {"Exif.Image.Copyright", "(c) 2024 A. Photographer"},
        {"Exif.Image.ImageDescription", "Boats"},
        {"Exif.Photo.DateTimeOriginal", "2024:05:01 10:20:30"},
        {"Exif.Photo.SubSecTimeOriginal", "25"},
        {"Exif.Photo.ExposureTime", "1/250"},
        {"Exif.Photo.FNumber", "28/10"},
        {"Exif.Photo.ExposureBiasValue", "-1/3"},
        {"Exif.Photo.ISOSpeedRatings", "400"},
        {"Exif.Photo.FocalLength", "50/1"},
        {"Exif.Photo.UserComment", "charset=Ascii Morning light"},
        {"Exif.Photo.LensModel", "Fixture 50mm F2"},
        {"Exif.Photo.PixelXDimension", "48"},
        {"Exif.Photo.PixelYDimension", "64"},
        {"Exif.Photo.ColorSpace", "1"},
        {"Exif.GPSInfo.GPSVersionID", "2 2 0 0"},
        {"Exif.GPSInfo.GPSLatitudeRef", "N"},
        {"Exif.GPSInfo.GPSLatitude", "52/1 31/1 0/1"},
        {"Exif.GPSInfo.GPSLongitudeRef", "E"},
        {"Exif.GPSInfo.GPSLongitude", "13/1 24/1 3600/100"},
        {"Exif.GPSInfo.GPSAltitudeRef", "0"},
        {"Exif.GPSInfo.GPSAltitude", "3405/100"},
        {"Exif.GPSInfo.GPSTimeStamp", "10/1 20/1 30/1"},
        {"Exif.GPSInfo.GPSDateStamp", "2024:05:01"},
    };
    for (const auto& c : carried) EXPECT_EQ(text(c.key), c.value) << c.key;
    // Most of these describe the raw mosaic and its colour calibration, which no longer apply to a
    // rendered RGB picture. XResolution was set to 300 in the source, so its absence shows that it
    // is not copied.
    for (const char* dropped : {"Exif.Photo.MakerNote", "Exif.Image.DNGVersion", "Exif.Image.ColorMatrix1",
                                "Exif.Image.AsShotNeutral", "Exif.Image.CFAPattern", "Exif.Image.XResolution"})
        EXPECT_EQ(text(dropped), "<missing>") << dropped;
    // The structure is the new file's own.
    EXPECT_EQ(text("Exif.Image.ImageWidth"), "48");
    EXPECT_EQ(text("Exif.Image.ImageLength"), "64");
    // Four samples of 16 bits each: red, green, blue and alpha.
    EXPECT_EQ(text("Exif.Image.BitsPerSample"), "16 16 16 16");

    const Exiv2::IptcData& iptc = image->iptcData();
    std::vector<std::string> keywords;
    // findKey() would give only the first keyword, so the entries are walked. The comparison also
    // fixes their order and number.
    for (const Exiv2::Iptcdatum& d : iptc)
        if (d.key() == "Iptc.Application2.Keywords") keywords.push_back(d.toString());
    EXPECT_EQ(keywords, (std::vector<std::string>{"harbour", "boats"}));
    EXPECT_EQ(iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Caption"))->toString(), "Harbour at dawn");
    EXPECT_EQ(iptc.findKey(Exiv2::IptcKey("Iptc.Application2.City"))->toString(), "Kiel");

    const Exiv2::XmpData& xmp = image->xmpData();
    const auto xmpText = [&](const char* key) {
        const auto it = xmp.findKey(Exiv2::XmpKey(key));
        return it == xmp.end() ? std::string("<missing>") : it->toString();
    };
    EXPECT_EQ(xmpText("Xmp.aux.Lens"), "Fixture 50mm");
    EXPECT_EQ(xmpText("Xmp.aux.SerialNumber"), "4711");
    EXPECT_EQ(xmpText("Xmp.dc.creator"), "<missing>");

    // From here on libtiff reads the same file, independently of Exiv2.
    TIFF* t = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t iccSize = 0;
    void* icc = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc));
    const auto* iccBytes = static_cast<const uint8_t*>(icc);
    // The profile bytes belong to libtiff and last only while this directory is loaded, so they
    // are copied and examined before the Exif directory replaces it.
    EXPECT_NE(iccDescription(std::vector<uint8_t>(iccBytes, iccBytes + iccSize)).find("sRGB"), std::string::npos);
    // A second reader finds the same Exif and GPS directories.
    uint64_t exifAt = 0, gpsAt = 0;
    // Both offsets are tags of the main directory. They must be fetched before
    // TIFFReadEXIFDirectory makes the Exif directory current, after which the GPS offset could no
    // longer be looked up.
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifAt));
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_GPSIFD, &gpsAt));
    ASSERT_TRUE(TIFFReadEXIFDirectory(t, exifAt));
    const char* taken = nullptr;
    float exposure = 0;  // libtiff hands rationals out as float
    ASSERT_TRUE(TIFFGetField(t, EXIFTAG_DATETIMEORIGINAL, &taken));
    EXPECT_STREQ(taken, "2024:05:01 10:20:30");
    ASSERT_TRUE(TIFFGetField(t, EXIFTAG_EXPOSURETIME, &exposure));
    EXPECT_FLOAT_EQ(exposure, 1.0f / 250);
    // Switches the current directory once more, from Exif to GPS. The latitude reference can be
    // read only after this.
    ASSERT_TRUE(TIFFReadGPSDirectory(t, gpsAt));
    const char* latitudeRef = nullptr;
    ASSERT_TRUE(TIFFGetField(t, GPSTAG_LATITUDEREF, &latitudeRef));
    EXPECT_STREQ(latitudeRef, "N");
    TIFFClose(t);
}

// With no Exif in the source, the export must not invent an Exif or GPS directory: pixel
// dimensions and colour space, which the other test finds, are absent here, as are the pointers to
// both directories.
TEST(FilmExportTest, SourceWithoutExifGainsOnlyTheOrientation) {
    TempDir dir;
    const fs::path source = dir / "bare.dng", out = dir / "bare.tif";
    test::writeDng(source);
    exportTo(source, out);
    auto image = Exiv2::ImageFactory::open(out.string());
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"))->toLong(), 1);
    for (const char* absent : {"Exif.Photo.PixelXDimension", "Exif.Photo.ColorSpace", "Exif.Image.ExifTag",
                               "Exif.Image.GPSTag", "Exif.Image.DNGVersion"})
        EXPECT_EQ(exif.findKey(Exiv2::ExifKey(absent)), exif.end()) << absent;
    EXPECT_TRUE(image->iptcData().empty());
    EXPECT_TRUE(image->xmpData().empty());
}

// Several bands and a last, short strip; values beyond 0...1 and a partly transparent alpha.
TEST(FilmExportTest, PixelsAreTheEncodedPrintInWholeStrips) {
    TempDir dir;
    const fs::path out = dir / "print.tif";
    const int w = 517, h = 301;
    ImageF print(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = print.row(y) + 4 * x;
            // Runs from -0.1 to about 1.1, so both ends of the clamping are reached.
            p[0] = float(x) / float(w) * 1.2f - 0.1f;
            p[1] = float(y) / float(h);
            p[2] = 0.5f + 0.5f * std::sin(float(x * y) * 0.001f);
            p[3] = (x + y) % 7 == 0 ? 0.25f : 1.0f;
        }
    // Calls the writer directly, without an engine or a source file, so that the pixels going in
    // are known exactly.
    writeFilmTiff(print, {}, out, {});

    TIFF* t = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(t, nullptr);
    // The variables start at 0 and the lookups go unchecked: a missing tag leaves 0, which matches
    // none of the values expected below.
    uint32_t rowsPerStrip = 0;
    uint16_t compression = 0, planar = 0;
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
    // A row is 517 × 8 = 4136 bytes, so 253 whole rows fit in 1 MiB. The 301 rows then need (301 +
    // 252) / 253 = 2 strips, the last with 48 rows.
    EXPECT_EQ(rowsPerStrip, uint32_t((1 << 20) / (w * 8)));
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(TIFFNumberOfStrips(t), (uint32_t(h) + rowsPerStrip - 1) / rowsPerStrip);
    std::vector<uint16_t> expected(size_t(w) * 4), row(size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        ASSERT_EQ(TIFFReadScanline(t, row.data(), uint32_t(y), 0), 1);
        // The expected row comes from the encoder itself, so this comparison covers row order,
        // channel order and strip boundaries; the encoder's own numbers are tested with the image
        // operations.
        encodeSRGB16Row(print.row(y), w, expected.data());
        ASSERT_EQ(row, expected) << "row " << y;
    }
    TIFFClose(t);
}

}  // namespace
}  // namespace kerravine
