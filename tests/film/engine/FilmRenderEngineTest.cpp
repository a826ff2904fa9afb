#include "film/engine/DngFixture.h"
#include "film/engine/FilmExport.h"
#include "film/engine/FilmRawSource.h"
#include "film/engine/FilmRenderEngine.h"
#include "platform/image/DecodeMemory.h"
#include "platform/image/ImageSource.h"
#include "support/TestUtil.h"

#include <QImage>

#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace kerravine {
namespace {

namespace fs = std::filesystem;
using test::DngSpec;
using test::TempDir;
using test::writeDng;

// LibRaw underneath, counting developments; `hook` runs before each one.
class CountingDeveloper : public FilmRawDeveloper {
public:
    CountingDeveloper(std::atomic<int>& count, std::function<void()>& hook) : count_(count), hook_(hook) {}
    FilmSource develop(const fs::path& path, bool preview, std::stop_token stop) override {
        ++count_;
        if (hook_) hook_();
        return real_->develop(path, preview, stop);
    }

private:
    std::atomic<int>& count_;
    std::function<void()>& hook_;
    std::unique_ptr<FilmRawDeveloper> real_ = makeLibRawDeveloper();
};

class FilmRenderEngineTest : public testing::Test {
protected:
    FilmRenderEngineTest() : engine(std::make_unique<CountingDeveloper>(developments, hook)) {}

    fs::path dng(const std::string& name, DngSpec layout = {}) {
        const fs::path p = dir / name;
        writeDng(p, layout);
        return p;
    }
    FilmPreview preview(const fs::path& p) { return engine.preview(p, FilmSettings{}).get(); }
    void exportTo(const fs::path& source, const fs::path& dest, std::stop_token stop = {}) {
        engine.exportTo(source, FilmSettings{}, QUrl::fromLocalFile(QString::fromStdString(dest.string())), stop).get();
    }
    std::vector<std::string> hiddenFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind(".kerravine-", 0) == 0) names.push_back(e.path().filename());
        return names;
    }

    TempDir dir;
    std::atomic<int> developments{0};
    std::function<void()> hook;
    FilmRenderEngine engine;
};

template <class F>
std::optional<FilmRenderError::Kind> failureOf(F&& f) {
    try {
        f();
    } catch (const FilmRenderError& e) {
        return e.kind();
    }
    return std::nullopt;
}

TEST_F(FilmRenderEngineTest, LoadFailures) {
    QImage jpeg(8, 8, QImage::Format_RGB32);
    jpeg.fill(Qt::gray);
    ASSERT_TRUE(jpeg.save(QString::fromStdString((dir / "x.CR3").string()), "JPEG"));
    test::writeFile(dir / "garbage.nef", std::string("II*\0", 4) + std::string(4000, '\x7f'));
    DngSpec wide;
    wide.width = 32770;
    wide.height = 30;
    dng("wide.dng", wide);
    // Cut before its directory: LibRaw no longer knows it.
    const fs::path truncated = dng("truncated.dng", DngSpec{.width = 256, .height = 256});
    fs::resize_file(truncated, 4000);
    fs::create_directory(dir / "folder.dng");
    {
        TIFF* plain = TIFFOpen((dir / "plain.nef").c_str(), "w");
        ASSERT_NE(plain, nullptr);
        TIFFSetField(plain, TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(plain, TIFFTAG_IMAGELENGTH, 4u);
        TIFFSetField(plain, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(plain, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(plain, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        const uint8_t row[4] = {};
        for (uint32_t y = 0; y < 4; ++y) TIFFWriteScanline(plain, const_cast<uint8_t*>(row), y, 0);
        TIFFClose(plain);
    }

    const struct {
        fs::path path;
        FilmRenderError::Kind expected;
    } cases[] = {
        {dir / "IMG_1.jpg", FilmRenderError::rawRequired},  // never touched: it does not exist
        {dir / "x.CR3", FilmRenderError::rawRequired},
        {dir / "garbage.nef", FilmRenderError::unsupportedRAW},
        {dir / "plain.nef", FilmRenderError::rawRequired},
        {truncated, FilmRenderError::unsupportedRAW},
        {dir / "folder.dng", FilmRenderError::unreadable},
        {dir / "wide.dng", FilmRenderError::imageTooLarge},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf([&] { preview(c.path); }), c.expected) << c.path;
    EXPECT_EQ(developments, 4);  // only what sniffs as RAW reaches the developer
    try {
        preview(dir / "missing.NEF");
        ADD_FAILURE() << "a missing file previewed";
    } catch (const FileError& e) {
        EXPECT_TRUE(e.isMissing());
    }
}

TEST_F(FilmRenderEngineTest, PreviewOfTurnedPhotoIsUpright) {
    const FilmPreview p = preview(dng("turned.dng", DngSpec{.width = 64, .height = 48, .orientation = 6}));
    EXPECT_EQ(p.originalSize, QSize(48, 64));
    EXPECT_EQ(p.image.size(), QSize(48, 64));
    EXPECT_EQ(p.original.size(), p.image.size());
    EXPECT_EQ(p.image.format(), QImage::Format_RGBX8888);
    EXPECT_TRUE(p.isRAW);
}

TEST_F(FilmRenderEngineTest, PreviewIsAtMost1600AndMatchesOriginal) {
    // 1600 / 2156 · 2156 is just below 1600 in doubles: the size is computed in integers.
    const FilmPreview p = preview(dng("big.dng", DngSpec{.width = 2156, .height = 1437}));
    EXPECT_EQ(p.originalSize, QSize(2156, 1437));
    EXPECT_EQ(p.image.size(), QSize(1600, 1066));
    EXPECT_EQ(p.original.size(), QSize(1600, 1066));
    // A mid-grey scene: linear 0.18 is 118 in sRGB, up to the pixels' borders.
    const QRgb corner = p.original.pixel(0, 0), centre = p.original.pixel(800, 533);
    EXPECT_NEAR(qGreen(centre), 118, 2);
    EXPECT_NEAR(qGreen(corner), 118, 2);
    EXPECT_EQ(qAlpha(corner), 255);
}

TEST_F(FilmRenderEngineTest, PreviewSourceIsKeptPerFileVersion) {
    const fs::path a = dng("a.dng"), b = dng("b.dng");
    const FilmPreview first = preview(a), second = preview(a);
    EXPECT_EQ(developments, 1);
    EXPECT_EQ(first.original, second.original);
    EXPECT_EQ(first.image, second.image);
    preview(b);
    preview(a);
    EXPECT_EQ(developments, 3);  // one source is kept: A, B, A develops A twice

    exportTo(a, dir / "a.tif");
    EXPECT_EQ(developments, 4);
    preview(a);
    EXPECT_EQ(developments, 4);  // the export left the preview source alone

    const timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    preview(a);
    EXPECT_EQ(developments, 5);

    // A failed load of a new version leaves no source behind.
    hook = [] { throw FilmRenderError(FilmRenderError::unreadable); };
    EXPECT_EQ(failureOf([&] { preview(b); }), FilmRenderError::unreadable);
    hook = nullptr;
    preview(a);
    EXPECT_EQ(developments, 7);
}

TEST_F(FilmRenderEngineTest, RewrittenLinkTargetIsDevelopedAgain) {
    const fs::path target = dng("target.dng");
    const fs::path link = dir / "link.dng";
    fs::create_symlink(target, link);
    preview(link);
    EXPECT_EQ(developments, 1);
    writeDng(target, DngSpec{.width = 32, .height = 32});
    const timespec times[2] = {{2'000'000, 0}, {2'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    EXPECT_EQ(preview(link).originalSize, QSize(32, 32));
    EXPECT_EQ(developments, 2);
}

TEST_F(FilmRenderEngineTest, CallbackDeliversOnTheGuiThread) {
    QObject context;
    std::optional<Outcome<FilmPreview>> result;
    engine.preview(dng("cb.dng"), FilmSettings{}, {}, &context, [&](Outcome<FilmPreview> r) {
        EXPECT_EQ(QThread::currentThread(), context.thread());
        result = std::move(r);
    });
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->ok());
    EXPECT_EQ(result->value->originalSize, QSize(64, 48));
}

TEST_F(FilmRenderEngineTest, DestinationChecksComeFirst) {
    const fs::path source = dng("src.dng");
    test::writeFile(dir / "taken.tif", "x");
    fs::create_symlink(source, dir / "link.tif");
    fs::create_symlink(dir / "nowhere", dir / "dangling.tif");
    const auto local = [&](const std::string& name) { return QUrl::fromLocalFile(QString::fromStdString((dir / name).string())); };
    const struct {
        QUrl destination;
        std::optional<FilmRenderError::Kind> expected;
    } cases[] = {
        {local("Print.TIFF"), std::nullopt},
        {local("Print.tif"), std::nullopt},
        {local("Print.png"), FilmRenderError::tiffRequired},
        {local("Print"), FilmRenderError::tiffRequired},
        {QUrl("https://h/p.tif"), FilmRenderError::invalidDestination},
        {QUrl("https://h/p.png"), FilmRenderError::invalidDestination},
        {local("src.dng"), FilmRenderError::tiffRequired},
        {local("link.tif"), FilmRenderError::sourceOverwrite},
        {local("taken.tif"), FilmRenderError::outputExists},
        {local("dangling.tif"), FilmRenderError::outputExists},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { checkExportDestination(c.destination, source); }), c.expected) << c.destination.toString().toStdString();
    // A bad destination is reported even when the source does not exist: it is never opened.
    EXPECT_EQ(failureOf([&] {
                  engine.exportTo(dir / "none.dng", FilmSettings{}, local("Print.png")).get();
              }),
              FilmRenderError::tiffRequired);
    EXPECT_EQ(developments, 0);
}

uint16_t tiffShort(TIFF* t, uint32_t tag) {
    uint16_t v = 0;
    TIFFGetField(t, tag, &v);
    return v;
}

TEST_F(FilmRenderEngineTest, ExportWritesUpright16BitSrgbWithMetadata) {
    const fs::path source = dng("meta.dng", DngSpec{.width = 64, .height = 48, .orientation = 6});
    test::addSourceMetadata(source);
    const fs::path out = dir / "out.tif";
    exportTo(source, out);
    EXPECT_TRUE(hiddenFiles().empty());

    TIFF* t = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t w = 0, h = 0, iccSize = 0;
    void* icc = nullptr;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    EXPECT_EQ(w, 48u);
    EXPECT_EQ(h, 64u);
    EXPECT_EQ(tiffShort(t, TIFFTAG_BITSPERSAMPLE), 16);
    EXPECT_EQ(tiffShort(t, TIFFTAG_SAMPLESPERPIXEL), 4);
    EXPECT_EQ(tiffShort(t, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_RGB);
    EXPECT_EQ(tiffShort(t, TIFFTAG_ORIENTATION), ORIENTATION_TOPLEFT);
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra));
    ASSERT_EQ(extraCount, 1);
    EXPECT_EQ(extra[0], EXTRASAMPLE_ASSOCALPHA);
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc));
    EXPECT_GT(iccSize, 100u);
    std::vector<uint16_t> row(size_t(w) * 4);
    ASSERT_EQ(TIFFReadScanline(t, row.data(), 20, 0), 1);
    EXPECT_NEAR(row[10 * 4 + 1], 30235, 600);  // linear 0.18 in sRGB
    EXPECT_EQ(row[10 * 4 + 3], 65535);
    TIFFClose(t);

    auto image = Exiv2::ImageFactory::open(out.string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    const auto has = [&](const char* key) { return exif.findKey(Exiv2::ExifKey(key)) != exif.end(); };
    EXPECT_TRUE(has("Exif.Photo.ExposureTime"));
    EXPECT_TRUE(has("Exif.Image.Make"));
    EXPECT_FALSE(has("Exif.Photo.MakerNote"));
    EXPECT_FALSE(has("Exif.Image.DNGVersion"));
    EXPECT_FALSE(has("Exif.Image.ColorMatrix1"));
    EXPECT_FALSE(has("Exif.GPSInfo.GPSVersionID"));
    EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 1);
    EXPECT_EQ(exif["Exif.Photo.PixelXDimension"].toLong(), 48);
    EXPECT_EQ(exif["Exif.Photo.PixelYDimension"].toLong(), 64);
    EXPECT_EQ(exif["Exif.Photo.ColorSpace"].toLong(), 1);
    EXPECT_EQ(image->iptcData()["Iptc.Application2.Caption"].toString(), "Harbour at dawn");
    EXPECT_EQ(image->xmpData()["Xmp.aux.Lens"].toString(), "Fixture 50mm");
}

TEST_F(FilmRenderEngineTest, ExportKeepsTheSourcesGpsPosition) {
    const fs::path source = dng("gps.dng");
    test::addSourceMetadata(source, true);
    exportTo(source, dir / "gps.tif");
    auto image = Exiv2::ImageFactory::open((dir / "gps.tif").string());
    image->readMetadata();
    EXPECT_EQ(image->exifData()["Exif.GPSInfo.GPSLatitudeRef"].toString(), "N");
    EXPECT_EQ(image->exifData()["Exif.GPSInfo.GPSLatitude"].toString(), "52/1 31/1 0/1");
}

TEST_F(FilmRenderEngineTest, FileAppearingDuringExportIsNotReplaced) {
    const fs::path source = dng("src.dng"), out = dir / "late.tif";
    hook = [&] { test::writeFile(out, "someone else's"); };
    try {
        exportTo(source, out);
        ADD_FAILURE() << "the export replaced a file";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorNumber(), EEXIST);
    }
    EXPECT_EQ(test::readFile(out), "someone else's");
    EXPECT_TRUE(hiddenFiles().empty());
}

TEST_F(FilmRenderEngineTest, CancelledExportLeavesNothing) {
    const fs::path source = dng("src.dng"), out = dir / "never.tif";
    std::stop_source stop;
    hook = [&] { stop.request_stop(); };
    EXPECT_THROW(exportTo(source, out, stop.get_token()), Cancelled);
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    EXPECT_TRUE(hiddenFiles().empty());

    // Stopped while the file is being written.
    ImageF print(64, 64);
    std::stop_source late;
    late.request_stop();
    EXPECT_THROW(writeFilmTiff(print, {}, out, late.get_token()), Cancelled);
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    EXPECT_TRUE(hiddenFiles().empty());
}

TEST_F(FilmRenderEngineTest, StoppedPreviewEndsWithCancelled) {
    const fs::path source = dng("src.dng");
    std::stop_source stop;
    hook = [&] { stop.request_stop(); };
    EXPECT_THROW(engine.preview(source, FilmSettings{}, stop.get_token()).get(), Cancelled);
    hook = nullptr;
    // The stopped development kept nothing: the next preview develops.
    EXPECT_EQ(preview(source).originalSize, QSize(64, 48));
    EXPECT_EQ(developments, 2);
}

TEST_F(FilmRenderEngineTest, ReadOnlyFolderFailsWithoutLeftovers) {
    ImageF print(8, 8);
    const fs::path missing = dir / "gone" / "p.tif";
    EXPECT_THROW(writeFilmTiff(print, {}, missing, {}), FileError);
    EXPECT_TRUE(hiddenFiles().empty());
}

// The film look on flat patches, as it was before the fast passes: mid grey prints at 118, a
// white scene at 176 and black at 45 (red, 8-bit sRGB), the other channels as they were, all
// across the frame.
TEST_F(FilmRenderEngineTest, FlatPatchesPrintAtTheirLevels) {
    struct Case {
        float scene;
        int red, green, blue;
    } cases[] = {{0.18f, 118, 118, 118}, {1.0f, 176, 177, 183}, {0.0f, 45, 43, 35}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        DngSpec layout{.width = 96, .height = 64};
        layout.scene = [v = c.scene](int, int, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = v; };
        const FilmPreview p = preview(dng("flat" + std::to_string(c.red) + ".dng", layout));
        for (const QPoint at : {QPoint(48, 32), QPoint(2, 2), QPoint(93, 61)}) {
            EXPECT_NEAR(qRed(p.image.pixel(at)), c.red, 1) << at.x();
            EXPECT_NEAR(qGreen(p.image.pixel(at)), c.green, 1) << at.x();
            EXPECT_NEAR(qBlue(p.image.pixel(at)), c.blue, 1) << at.x();
        }
    }
}

// The film planes are set aside in the decode budget first: a photo whose planes do not fit
// fails with the size error, with nothing left reserved, and renders once the budget allows.
TEST_F(FilmRenderEngineTest, RenderWhosePlanesDoNotFitFailsWithTheSizeError) {
    using image::detail::DecodeMemory;
    const fs::path p = dng("budget.dng", DngSpec{.width = 200, .height = 150});
    DecodeMemory::setBudgetForTesting(200 * 150 * 24 - 1);
    EXPECT_EQ(failureOf([&] { preview(p); }), FilmRenderError::imageTooLarge);
    EXPECT_EQ(failureOf([&] { exportTo(p, dir / "print.tif"); }), FilmRenderError::imageTooLarge);
    EXPECT_FALSE(fs::exists(dir / "print.tif"));
    EXPECT_EQ(DecodeMemory::reservedForTesting(), 0);
    DecodeMemory::setBudgetForTesting(0);
    EXPECT_EQ(preview(p).image.size(), QSize(200, 150));
    exportTo(p, dir / "print.tif");
    EXPECT_TRUE(fs::exists(dir / "print.tif"));
    EXPECT_EQ(DecodeMemory::reservedForTesting(), 0);
}

TEST_F(FilmRenderEngineTest, StagesOfTheLastRenderAreReportedInOrder) {
    const fs::path p = dng("stages.dng", DngSpec{.width = 120, .height = 80});
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& [name, seconds] : engine.lastStageSeconds()) {
            EXPECT_GE(seconds, 0) << name;
            out.push_back(name);
        }
        return out;
    };
    EXPECT_TRUE(engine.lastStageSeconds().empty());
    preview(p);
    using V = std::vector<std::string>;
    EXPECT_EQ(names(), (V{"raw", "original", "optics", "exposure", "halation", "interlayer", "grain",
                          "print"}));
    FilmSettings mono;
    mono.stock = FilmStock::mono400;
    mono.halation = 0;
    engine.preview(p, mono).get();
    EXPECT_EQ(names(), (V{"raw", "original", "optics", "exposure", "develop", "grain", "print"}));
    exportTo(p, dir / "stages.tif");
    EXPECT_EQ(names(), (V{"raw", "optics", "exposure", "halation", "interlayer", "grain",
                          "print and write"}));
}

}  // namespace
}  // namespace kerravine
