// The scan and the thumbnail store over real image files written by the test.
#include "library/io/LibraryScanner.h"
#include "library/io/ThumbnailStore.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <QImage>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

namespace kerravine {
namespace {

namespace fs = std::filesystem;

void writeJpeg(const fs::path& p, int width, int height) {
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 7);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0), 0);
    test::writeFile(p, std::string(reinterpret_cast<const char*>(out), size));
    tjFree(out);
    tjDestroy(tj);
}

void writePng(const fs::path& p, int width, int height) {
    fs::create_directories(p.parent_path());
    QImage img(width, height, QImage::Format_ARGB32);
    img.fill(QColor(10, 200, 30, 128));
    ASSERT_TRUE(img.save(QString::fromStdString(p.native()), "PNG"));
}

void setDateTimeOriginal(const fs::path& p, const std::string& text) {
    auto image = Exiv2::ImageFactory::open(p.native());
    image->readMetadata();
    image->exifData()["Exif.Photo.DateTimeOriginal"] = text;
    image->writeMetadata();
}

TEST(ScanImages, ReadsStoredSizesAndCountsWhatIsNoImage) {
    test::TempDir dir;
    writeJpeg(dir / "a.jpg", 64, 48);
    writePng(dir / "png-named.jpg", 30, 20);
    writePng(dir / "sub/c.PNG", 5, 7);
    test::writeFile(dir / "text.jpg", "just some text, no image");
    test::writeFile(dir / "zero.jpg", "");
    const ScanResult r = LibraryScanner::scan(*FileUrl::fromFsPath(dir.path()));
    ASSERT_EQ(r.photos.size(), 3);
    EXPECT_EQ(r.skipped, 2);
    const struct {
        const char* name;
        int64_t width, height;
    } expected[] = {{"a.jpg", 64, 48}, {"png-named.jpg", 30, 20}, {"sub/c.PNG", 5, 7}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        const Photo& p = r.photos[static_cast<qsizetype>(i)];
        EXPECT_EQ(p.url.pathUtf8(), (dir / expected[i].name).native());
        EXPECT_EQ(p.width, expected[i].width);
        EXPECT_EQ(p.height, expected[i].height);
        EXPECT_EQ(p.bytes, static_cast<int64_t>(fs::file_size(dir / expected[i].name)));
        EXPECT_FALSE(p.date.has_value());
    }
}

TEST(ScanImages, CaptureDateComesFromExifAsLocalTime) {
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> savedZone = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    test::TempDir dir;
    writeJpeg(dir / "dated.jpg", 16, 16);
    setDateTimeOriginal(dir / "dated.jpg", "2024:03:05 14:07:09");
    writeJpeg(dir / "dashed.jpg", 16, 16);
    setDateTimeOriginal(dir / "dashed.jpg", "2024-03-05 14:07:09");
    const ScanResult r = LibraryScanner::scan(*FileUrl::fromFsPath(dir.path()));
    if (savedZone) ::setenv("TZ", savedZone->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    ASSERT_EQ(r.photos.size(), 2);
    EXPECT_FALSE(r.photos[0].date.has_value());         // dashed.jpg
    EXPECT_EQ(r.photos[1].date, 731336829.0);           // 13:07:09 UTC
}

TEST(ScanImages, ThumbnailsAreAtMost900PixelsAndNeverEnlarged) {
    test::TempDir dir;
    writeJpeg(dir / "big.jpg", 1800, 1200);
    writePng(dir / "small.png", 300, 200);
    test::writeFile(dir / "broken.jpg", "\xFF\xD8\xFF\xE0 truncated");
    QObject context;
    const struct {
        const char* name;
        QSize size;
    } cases[] = {{"big.jpg", {900, 600}}, {"small.png", {300, 200}}, {"broken.jpg", {0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QImage> got;
        ThumbnailStore::shared().image(*FileUrl::fromFsPath(dir / c.name), &context, [&](QImage i) { got = i; });
        ASSERT_TRUE(test::waitUntil([&] { return got.has_value(); }));
        EXPECT_EQ(got->size(), c.size);
        if (!got->isNull()) {
            EXPECT_EQ(got->devicePixelRatio(), 1.0);
        }
    }
    ThumbnailStore::shared().clear();
}

}  // namespace
}  // namespace kerravine
