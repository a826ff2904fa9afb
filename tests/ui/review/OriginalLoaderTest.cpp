#include "ui/review/OriginalLoader.h"

#include "platform/image/ImageFixtures.h"
#include "platform/image/ImageSource.h"
#include "support/FileModes.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>


#include <sys/stat.h>
#include <unistd.h>

#include <future>

namespace kerravine {
namespace {

using test::quadrantColors;
using test::quadrants;
using test::writeBytes;

class OriginalLoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image::initializeLibraries(); }
    test::TempDir dir;
};

// The error a load ends with: domain and code, or "cancelled"; empty when it succeeds.
std::string failureOf(const std::filesystem::path& p, std::stop_token cancel = {}) {
    try {
        OriginalLoader::load(p, cancel);
        return {};
    } catch (const Cancelled&) {
        return "cancelled";
    } catch (const Error& e) {
        return e.domain() + "/" + std::to_string(e.code()) + ": " + e.what();
    }
}

const std::string unavailable = std::string("Kerravine/2: ") + OriginalLoader::unavailableText;
const std::string tooLarge = std::string("Kerravine/1: ") + OriginalLoader::tooLargeText;
const std::string corrupt = std::string("Kerravine/259: ") + OriginalLoader::corruptText;

TEST_F(OriginalLoaderTest, RefusalsInTheirOrder) {
    writeBytes(dir / "notes.jpg", "these are not pixels");
    writeBytes(dir / "empty.png", "");
    std::string jpeg = test::jpegBytes(quadrants(64, 48));
    writeBytes(dir / "cut.jpg", jpeg.substr(0, 40));
    writeBytes(dir / "misnamed.png", jpeg);  // content decides, not the name
    std::filesystem::create_directory(dir / "folder.jpg");
    struct Row {
        const char* name;
        std::string want;
    };
    for (const Row& row : {Row{"missing.jpg", unavailable}, Row{"notes.jpg", corrupt}, Row{"empty.png", corrupt},
                           Row{"cut.jpg", corrupt}, Row{"folder.jpg", corrupt}, Row{"misnamed.png", ""}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failureOf(dir / row.name), row.want);
    }
}

TEST_F(OriginalLoaderTest, UnreadableFileIsUnavailable) {
    writeBytes(dir / "locked.jpg", test::jpegBytes(quadrants(16, 16)));
    ::chmod((dir / "locked.jpg").c_str(), 0);
    // As an ordinary user: root reads files of any mode.
    EXPECT_EQ(test::inOrdinaryUserProcess([&] { return failureOf(dir / "locked.jpg"); }), unavailable);
    ::chmod((dir / "locked.jpg").c_str(), 0600);
    EXPECT_EQ(test::inOrdinaryUserProcess(
                  [&] { return std::string(OriginalLoader::isReadable(dir / "locked.jpg") ? "readable" : "not"); }),
              "readable");
}

TEST_F(OriginalLoaderTest, FifoNamedAsPhotoFailsWithoutBlocking) {
    const auto fifo = dir / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto result = std::async(std::launch::async, [&] { return failureOf(fifo); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the decode blocked on a FIFO";
    EXPECT_EQ(result.get(), corrupt);
}

// A PNG that is a valid header over garbage data: any attempt to decode it fails as corrupt.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
    // The header reader stops at the first data chunk; its bytes are garbage.
    return test::pngByHand(width, height, std::string(10, '\x5A'), false, 2, false);
}

TEST_F(OriginalLoaderTest, EightyMegapixelsPassOneRowMoreIsRefusedBeforeDecoding) {
    // Refused from the header: the file has no pixel data to decode at all.
    writeBytes(dir / "over.png", pngHeaderOnly(10000, 8001));
    EXPECT_EQ(failureOf(dir / "over.png"), tooLarge);
    writeBytes(dir / "limit-header.png", pngHeaderOnly(10000, 8000));
    EXPECT_EQ(failureOf(dir / "limit-header.png"), corrupt);

    QImage black(10000, 8000, QImage::Format_RGB32);
    black.fill(Qt::black);
    writeBytes(dir / "limit.jpg", test::jpegBytes(black, {}, 50));
    black = QImage();
    const auto decoded = OriginalLoader::load(dir / "limit.jpg");
    EXPECT_EQ(decoded->size(), QSize(10000, 8000));
    ASSERT_FALSE(decoded->mips.empty());
    EXPECT_EQ(decoded->mips.front().size(), QSize(5000, 4000));
    EXPECT_LE(std::max(decoded->mips.back().width(), decoded->mips.back().height()), 256);
}

TEST_F(OriginalLoaderTest, ComesBackUprightFromEveryFormat) {
    constexpr int W = 60, H = 40;
    test::writeTiff(dir / "six.tif", quadrants(W, H), 8, 6);
    test::writeTiff(dir / "eight.tif", quadrants(W, H), 16, 8);
    writeBytes(dir / "six.jpg", test::jpegBytes(quadrants(W, H), {6, ""}));
    writeBytes(dir / "five.png", test::pngBytes(quadrants(W, H), false, {}, {5, ""}));
    const bool heic = test::writeHeic(dir / "six.heic", quadrants(W, H), 6);
    // libheif turns it by irot; the EXIF tag saying the same must not turn it again.
    if (heic) {
        ASSERT_TRUE(test::writeHeic(dir / "six-exif.heic", quadrants(W, H), 6, 6));
    }
    // Stored top-left quadrant (red) after each transform: 6 turns it to the top right,
    // 8 to the bottom left, 5 (transpose) keeps it top left.
    struct Row {
        const char* name;
        QPoint redCorner;
    };
    std::vector<Row> rows = {{"six.tif", {H - 4, 3}}, {"eight.tif", {3, W - 4}}, {"six.jpg", {H - 4, 3}},
                             {"five.png", {3, 3}}};
    if (heic) {
        rows.push_back({"six.heic", {H - 4, 3}});
        rows.push_back({"six-exif.heic", {H - 4, 3}});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto decoded = OriginalLoader::load(dir / row.name);
        ASSERT_EQ(decoded->size(), QSize(H, W));
        EXPECT_TRUE(test::near(decoded->full.pixelColor(row.redCorner), quadrantColors[0], 40))
            << decoded->full.pixelColor(row.redCorner).name().toStdString();
    }
}

TEST_F(OriginalLoaderTest, StopBeforeTheCallTouchesNothing) {
    std::stop_source stop;
    stop.request_stop();
    // Even a missing file reports the stop: the file is not looked at.
    EXPECT_EQ(failureOf(dir / "missing.jpg", stop.get_token()), "cancelled");
}

TEST_F(OriginalLoaderTest, PyramidLevelsHalveAndPickTheSmallestThatCovers) {
    QImage img(1000, 600, QImage::Format_RGB32);
    img.fill(QColor(10, 200, 30));
    const auto d = DecodedOriginal::make(img);
    ASSERT_EQ(d->mips.size(), 2u);  // 500×300, 250×150
    EXPECT_EQ(d->mips[1].size(), QSize(250, 150));
    EXPECT_EQ(d->levelFor(240, 100).size(), QSize(250, 150));
    EXPECT_EQ(d->levelFor(251, 100).size(), QSize(500, 300));
    EXPECT_EQ(d->levelFor(900, 600).size(), QSize(1000, 600));
    EXPECT_EQ(d->levelFor(4000, 4000).size(), QSize(1000, 600));
    EXPECT_EQ(d->mips[1].pixelColor(100, 100), QColor(10, 200, 30));
    // Odd sizes keep their last row and column.
    QImage odd(3, 3, QImage::Format_RGB32);
    odd.fill(Qt::black);
    odd.setPixelColor(2, 2, Qt::white);
    const QImage half = halve(odd);
    EXPECT_EQ(half.size(), QSize(2, 2));
    EXPECT_EQ(half.pixelColor(1, 1), QColor(Qt::white));
    EXPECT_EQ(half.pixelColor(0, 0), QColor(Qt::black));
}

}  // namespace
}  // namespace kerravine
