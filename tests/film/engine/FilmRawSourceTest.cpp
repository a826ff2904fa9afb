#include "film/engine/DngFixture.h"
#include "film/engine/FilmRawSource.h"
#include "film/engine/FilmRenderError.h"
#include "platform/Errors.h"
#include "platform/image/ImageSource.h"
#include "platform/image/Orientation.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>

namespace kerravine {
namespace {

using test::DngSpec;
using test::TempDir;
using test::writeDng;

// The kind of error a size gives, none when it passes.
std::optional<FilmRenderError::Kind> sizeFailure(double w, double h) {
    try {
        validateSize(w, h);
    } catch (const FilmRenderError& e) {
        return e.kind();
    }
    return std::nullopt;
}

TEST(FilmRawSourceTest, SizeLimits) {
    constexpr std::optional<FilmRenderError::Kind> pass;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double w, h;
        std::optional<FilmRenderError::Kind> expected;
    } cases[] = {
        {8000, 6000, pass},
        {10000, 8000, pass},
        {10000, 8001, FilmRenderError::imageTooLarge},
        {32768, 2441, pass},
        {32768, 2442, FilmRenderError::imageTooLarge},
        {32769, 1, FilmRenderError::imageTooLarge},
        {10000, 9000, FilmRenderError::imageTooLarge},
        {40000, 100, FilmRenderError::imageTooLarge},
        {0, 4000, FilmRenderError::unreadable},
        {-1, 10, FilmRenderError::unreadable},
        {nan, 10, FilmRenderError::unreadable},
        {inf, 10, FilmRenderError::unreadable},
    };
    for (const auto& c : cases) EXPECT_EQ(sizeFailure(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(FilmRenderErrorTest, EachCaseShowsItsMessage) {
    const std::pair<FilmRenderError::Kind, const char*> cases[] = {
        {FilmRenderError::unreadable, "This photo could not be opened."},
        {FilmRenderError::unsupportedRAW, "This RAW format is not supported on this computer."},
        {FilmRenderError::rawRequired, "Film requires a RAW photo."},
        {FilmRenderError::tiffRequired, "Choose TIFF to preserve the 16-bit film output."},
        {FilmRenderError::imageTooLarge, "Film supports photos up to 80 megapixels and 32,768 pixels per side."},
        {FilmRenderError::unavailable, "The film renderer could not finish this photo."},
        {FilmRenderError::outputExists, "A file already exists at this location. Choose another name."},
        {FilmRenderError::sourceOverwrite, "Choose a different location to preserve the original photo."},
        {FilmRenderError::invalidDestination, "Choose a local folder for the exported photo."},
    };
    for (const auto& [kind, text] : cases) {
        const FilmRenderError e(kind);
        EXPECT_EQ(errorDescription(e), text);
        EXPECT_EQ(e.kind(), kind);
        EXPECT_EQ(e, FilmRenderError(kind));
    }
    EXPECT_FALSE(FilmRenderError(FilmRenderError::unreadable) == FilmRenderError(FilmRenderError::unavailable));
}

TEST(FilmRawSourceTest, FitLongSideIsExactInIntegers) {
    EXPECT_EQ(fitLongSide(QSize(3200, 2134), 1600), QSize(1600, 1067));
    EXPECT_EQ(fitLongSide(QSize(1600, 1200), 1600), QSize(1600, 1200));
    EXPECT_EQ(fitLongSide(QSize(2156, 1437), 1600), QSize(1600, 1066));
    EXPECT_EQ(fitLongSide(QSize(3104, 2000), 1600).width(), 1600);  // 1600/3104·3104 is below 1600 in doubles
    EXPECT_EQ(fitLongSide(QSize(1437, 2156), 1600), QSize(1066, 1600));
    EXPECT_EQ(fitLongSide(QSize(6000, 4000), 3200), QSize(3200, 2133));
}

// A development is reused only while its stamp is unchanged: every way of giving a path
// another file version must change it, and nothing else may.
TEST(FilmRawSourceTest, FileStampChangesWithEveryNewVersion) {
    const TempDir dir;
    const auto raw = dir / "a.DNG";
    const auto link = dir / "link.DNG";
    const std::string bytes = "raw bytes, first version";
    struct Case {
        const char* name;
        std::function<void()> change;
        bool newVersion;
    } cases[] = {
        {"nothing", [] {}, false},
        {"read", [&] { (void)test::readFile(raw); }, false},
        {"overwritten in place keeping size and modification time (cp -p)",
         [&] { ASSERT_TRUE(test::overwriteKeepingStamp(raw, "raw bytes, other version")); }, true},
        {"replaced by a rename", [&] {
             test::writeFile(dir / "new.DNG", bytes);
             std::filesystem::rename(dir / "new.DNG", raw);
         }, true},
        {"appended to", [&] { std::ofstream(raw, std::ios::app) << "x"; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(raw, bytes);
        std::filesystem::remove(link);
        std::filesystem::create_symlink("a.DNG", link);
        const std::string before = filmFileStamp(raw), beforeByLink = filmFileStamp(link);
        c.change();
        EXPECT_EQ(filmFileStamp(raw) != before, c.newVersion);
        EXPECT_EQ(filmFileStamp(link) != beforeByLink, c.newVersion) << "through the link";
    }
    EXPECT_THROW((void)filmFileStamp(dir / "missing.DNG"), FileError);
}

TEST(FilmRawSourceTest, DevelopsNeutrallyAndUpright) {
    image::initializeLibraries();
    const TempDir dir;
    DngSpec layout;
    layout.width = 64;
    layout.height = 48;
    // Top half of the stored frame bright, bottom half dark.
    layout.scene = [](int, int y, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = y < 24 ? 0.5f : 0.05f; };
    for (int orientation : {1, 6}) {
        layout.orientation = orientation;
        const auto path = dir / ("o" + std::to_string(orientation) + ".dng");
        writeDng(path, layout);
        for (bool preview : {true, false}) {
            const FilmSource s = makeLibRawDeveloper()->develop(path, preview, {});
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << " preview " << preview);
            if (orientation == 6) {
                EXPECT_EQ(s.size, QSize(48, 64));
                EXPECT_EQ(s.image.width(), 48);
                EXPECT_EQ(s.image.height(), 64);
                // Stored top is shown on the right.
                EXPECT_NEAR(s.image.pixel(40, 32)[1], 0.5f, 0.02f);
                EXPECT_NEAR(s.image.pixel(8, 32)[1], 0.05f, 0.01f);
            } else {
                EXPECT_EQ(s.size, QSize(64, 48));
                EXPECT_EQ(s.image.width(), 64);
                EXPECT_NEAR(s.image.pixel(32, 8)[0], 0.5f, 0.02f);
                EXPECT_NEAR(s.image.pixel(32, 8)[2], 0.5f, 0.02f);
                EXPECT_NEAR(s.image.pixel(32, 40)[1], 0.05f, 0.01f);
            }
            EXPECT_EQ(s.image.pixel(0, 0)[3], 1.0f);
            EXPECT_TRUE(s.isRAW);
        }
    }
}

TEST(FilmRawSourceTest, EveryTurnPutsTheStoredCornerInItsPlace) {
    image::initializeLibraries();
    const TempDir dir;
    DngSpec layout;
    layout.width = 64;
    layout.height = 48;
    // Only the stored top-left quadrant is bright.
    layout.scene = [](int x, int y, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = (x < 32 && y < 24) ? 0.5f : 0.05f; };
    const struct {
        int orientation;
        QSize size;
        int brightX, brightY;  // a point inside the bright quadrant, upright
    } cases[] = {
        {1, QSize(64, 48), 8, 8},
        {3, QSize(64, 48), 56, 40},
        {6, QSize(48, 64), 40, 8},
        {8, QSize(48, 64), 8, 56},
    };
    for (const auto& c : cases) {
        layout.orientation = c.orientation;
        const auto path = dir / ("t" + std::to_string(c.orientation) + ".dng");
        writeDng(path, layout);
        const FilmSource s = makeLibRawDeveloper()->develop(path, false, {});
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation);
        ASSERT_EQ(QSize(s.image.width(), s.image.height()), c.size);
        EXPECT_EQ(s.size, c.size);
        EXPECT_NEAR(s.image.pixel(c.brightX, c.brightY)[1], 0.5f, 0.02f);
        EXPECT_NEAR(s.image.pixel(c.size.width() - 1 - c.brightX, c.size.height() - 1 - c.brightY)[1], 0.05f, 0.01f);
    }
}

// Every orientation, mirrored ones included, is the unturned development moved pixel for pixel,
// values bit for bit: the conversion walks the stored rows in bands and gives each band's
// memory back once it is read, so a band read after its release would show as black. The
// frame is wide enough for whole pages inside a band and not a whole number of bands high.
TEST(FilmRawSourceTest, EveryOrientationMovesTheSameValuesExactly) {
    image::initializeLibraries();
    const TempDir dir;
    DngSpec layout;
    layout.width = 1030;
    layout.height = 70;
    layout.scene = [](int x, int y, float rgb[3]) {
        rgb[0] = 0.05f + 0.9f * float(x) / 1030;
        rgb[1] = 0.05f + 0.9f * float(y) / 70;
        rgb[2] = 0.05f + 0.4f * float((x * 7 + y * 13) % 64) / 64;
    };
    writeDng(dir / "o1.dng", layout);
    const FilmSource stored = makeLibRawDeveloper()->develop(dir / "o1.dng", false, {});
    const int w = layout.width, h = layout.height;
    ASSERT_EQ(QSize(stored.image.width(), stored.image.height()), QSize(w, h));
    for (int orientation = 2; orientation <= 8; ++orientation) {
        SCOPED_TRACE(testing::Message() << "orientation " << orientation);
        layout.orientation = orientation;
        const auto path = dir / ("o" + std::to_string(orientation) + ".dng");
        writeDng(path, layout);
        const FilmSource s = makeLibRawDeveloper()->develop(path, false, {});
        const bool turned = orientation >= 5;
        ASSERT_EQ(QSize(s.image.width(), s.image.height()), turned ? QSize(h, w) : QSize(w, h));
        // The image module reads the same orientation from the file, mirrored ones included.
        EXPECT_EQ(image::readProperties(path).orientation, orientation);
        // The stored pixel shown at upright (x, y): the one map every turn of the program uses.
        const image::OrientationMap storedAt = image::uprightToStored(orientation, w, h);
        int mismatches = 0;
        for (int y = 0; y < s.image.height(); ++y)
            for (int x = 0; x < s.image.width(); ++x) {
                const int sx = storedAt.mapX(x, y), sy = storedAt.mapY(x, y);
                for (int c = 0; c < 4; ++c)
                    if (s.image.pixel(x, y)[c] != stored.image.pixel(sx, sy)[c] && ++mismatches <= 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": "
                                      << s.image.pixel(x, y)[c] << " against " << stored.image.pixel(sx, sy)[c];
            }
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
}  // namespace kerravine
