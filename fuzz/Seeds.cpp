// Writes the fuzzers' seed corpora: tiny files of every format, made with the test fixtures,
// and the inputs earlier runs found (tests/platform/image/fuzz-inputs/<target>/).
//   kerravine-fuzz-seeds OUTDIR   ->  OUTDIR/<target>/<name>
#include "platform/image/HeifFiles.h"
#include "platform/image/ImageFixtures.h"

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace kerravine;

// x265 keeps its encoder tables for the life of the process, and this build's leak checker
// would fail the run on them at exit (the tests read the same entry from tests/support/lsan.supp).
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kerravine-fuzz-seeds OUTDIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    for (const char* t : {"properties", "jpeg", "png", "tiff", "heif", "raw", "exif"}) std::filesystem::create_directories(out / t);
    const QImage img = test::quadrants(24, 16);
    QImage alpha = img.convertToFormat(QImage::Format_ARGB32);
    alpha.setPixelColor(0, 0, QColor(0, 0, 0, 0));
    const test::ExifTags exif{6, "2024:01:02 03:04:05"};
    const auto put = [&](const char* target, const std::string& name, const std::string& bytes) {
        test::writeBytes(out / target / name, bytes);
        test::writeBytes(out / "properties" / name, bytes);
    };
    put("jpeg", "plain.jpg", test::jpegBytes(img));
    put("jpeg", "exif.jpg", test::jpegBytes(img, exif, 80, test::swappedPrimariesProfile()));
    put("png", "plain.png", test::pngBytes(img));
    put("png", "interlaced-alpha.png", test::pngBytes(alpha, true, {}, exif));
    test::writeTiff(out / "tiff" / "rgb8.tif", img, 8, 6);
    test::writeTiff(out / "tiff" / "rgba16.tif", alpha, 16);
    test::writeDng(out / "raw" / "small.dng", 32, 24, 8);
    if (test::writeHeic(out / "heif" / "small.heic", img, 6)) std::filesystem::copy_file(out / "heif" / "small.heic", out / "properties" / "small.heic", std::filesystem::copy_options::overwrite_existing);
    // Grids of one repeated tile: within the caps, and 151 megapixels nested in a small one.
    if (const auto tile = test::heif::encodedTile(out / "heif")) {
        using namespace test::heif;
        std::filesystem::remove(out / "heif" / "tile.heic");
        put("heif", "grid.heic",
            file(1, {{1, "grid", gridData(2, 2, 1024, 1024), {1}, true}, {2, "hvc1", tile->data, {2, 3}}},
                 {ispe(1024, 1024), tile->hvcC, ispe(512, 512)}, {{"dimg", 1, {2, 2, 2, 2}}}));
        put("heif", "nested-grid.heic", wideGrid(*tile, Wrapping::outerGrid));
    }
    for (const char* name : {"rgb8.tif", "rgba16.tif"}) std::filesystem::copy_file(out / "tiff" / name, out / "properties" / name, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(out / "raw" / "small.dng", out / "properties" / "small.dng", std::filesystem::copy_options::overwrite_existing);
    // Inputs the fuzzers found before, kept by the test suite: each starts its target's corpus.
    const std::filesystem::path kept = KERRAVINE_FUZZ_INPUTS;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kept, ec)) {
        if (!entry.is_regular_file()) continue;
        const std::string target = entry.path().parent_path().filename().string();
        if (!std::filesystem::is_directory(out / target)) continue;
        for (const std::string& dir : {target, std::string("properties")})
            std::filesystem::copy_file(entry.path(), out / dir / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
    // The EXIF target reads TIFF-structured blocks: the one inside a JPEG's APP1.
    const std::string withExif = test::jpegBytes(img, exif);
    const size_t tiff = withExif.find("Exif\0\0", 0, 6);
    if (tiff != std::string::npos) test::writeBytes(out / "exif" / "block.bin", withExif.substr(tiff + 6, 200));
    return 0;
}
