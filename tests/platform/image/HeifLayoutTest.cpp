// What libheif will allocate for a HEIF's primary image, read from the file's boxes: derived
// canvases from the items' own data, coded items at the size their bitstreams declare.
#include "platform/image/HeifLayout.h"
#include "platform/image/HeifFiles.h"
#include "platform/image/ImageFixtures.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace kerravine;
using namespace kerravine::image;
using namespace kerravine::test::heif;

namespace {

// ftyp, then meta with the primary item 1 of `type` whose data is `itemData`, in idat
// (construction method 1) or after the meta box in the file (method 0).
std::string derivedHeif(const char* type, const std::string& itemData, bool inIdat) {
    return file(1, {{1, type, itemData, {}, inIdat}}, {});
}

detail::HeifPlan planOf(const std::filesystem::path& path) {
    const detail::InputFile file(path);
    return detail::heifDecodePlan(file);
}

}  // namespace

TEST(HeifLayout, GridAndOverlayCanvasesAreReadWhereverTheirDataLies) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        QSize canvas;
    } cases[] = {
        {"grid in idat, 16-bit sizes", derivedHeif("grid", gridData(2, 2, 640, 480), true), QSize(640, 480)},
        {"grid in the file, 32-bit sizes", derivedHeif("grid", gridData(1, 1, 70000, 32000), false), QSize(70000, 32000)},
        {"overlay", derivedHeif("iovl", be(0, 1) + be(0, 1) + be(0, 8) + be(1000, 2) + be(900, 2), true), QSize(1000, 900)},
        {"a coded image without a size", derivedHeif("hvc1", "not a grid", true), QSize(0, 0)},
        {"grid data cut short", derivedHeif("grid", be(0, 1) + be(1, 1) + be(0, 2) + be(7, 2), true), QSize(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeBytes(dir / "a.heic", c.bytes);
        EXPECT_EQ(planOf(dir / "a.heic").canvas, c.canvas);
    }
}

TEST(HeifLayout, DataInIdatIsReadFromTheFileAsLibheifReadsIt) {
    // Found by the fuzzer: the grid's extent starts 7 bytes into an 8-byte 'idat', so libheif
    // takes the canvas from the next box's header (its size and "iloc"): 14441 x 27759.
    const detail::HeifPlan plan = planOf(std::filesystem::path(QT_TESTCASE_SOURCEDIR) / "fuzz-inputs" / "heif" /
                                         "grid-data-past-idat-14441x27759.heic");
    EXPECT_EQ(plan.canvas, QSize(14441, 27759));
    EXPECT_EQ(plan.largestItem, QSize(14441, 27759));
    EXPECT_GE(plan.workingBytes(false), int64_t(14441) * 27759 * 6);
}

TEST(HeifLayout, CodedItemsCountAtTheLargestSizeTheirBitstreamsDeclare) {
    test::TempDir dir;
    const std::optional<CodedTile> tile = encodedTile(dir.path());
    if (!tile) GTEST_SKIP() << "no HEVC encoder";
    const std::string bigSps = lengthPrefixed(hevcSps(27759, 14441));
    const std::string alphaUrn = fullBox("auxC", 0, std::string("urn:mpeg:hevc:2015:auxid:1") + '\0');
    const std::string av1 = av1C(av1SequenceHeader(20000, 12000));
    struct Case {
        const char* name;
        std::string bytes;
        QSize canvas, largestItem;
    } cases[] = {
        {"the encoder's own tile", file(1, {{1, "hvc1", tile->data, {1, 2}}}, {tile->hvcC, ispe(512, 512)}),
         QSize(512, 512), QSize(512, 512)},
        {"a small 'ispe' before a larger parameter set",
         file(1, {{1, "hvc1", tile->data, {1, 2}}}, {tile->hvcC, ispe(64, 64)}), QSize(512, 512), QSize(512, 512)},
        {"a parameter set in the 'hvcC' property",
         file(1, {{1, "hvc1", tile->data, {1, 2}}}, {hvcC({hevcSps(27759, 14441)}), ispe(64, 64)}),
         QSize(27759, 14441), QSize(27759, 14441)},
        {"a parameter set in the item's data",
         file(1, {{1, "hvc1", bigSps + tile->data, {1, 2}}}, {tile->hvcC, ispe(512, 512)}), QSize(27759, 14441),
         QSize(27759, 14441)},
        {"a tile of a small grid",
         file(1, {{1, "grid", gridData(1, 1, 64, 64), {2}, true}, {2, "hvc1", bigSps + tile->data, {1, 2}}},
              {tile->hvcC, ispe(64, 64)}, {{"dimg", 1, {2}}}),
         QSize(64, 64), QSize(27759, 14441)},
        {"an 'iden' of a grid",
         file(1, {{1, "iden", "", {}}, {2, "grid", gridData(1, 1, 9000, 8000), {}, true}, {3, "hvc1", tile->data, {1, 2}}},
              {tile->hvcC, ispe(512, 512)}, {{"dimg", 1, {2}}, {"dimg", 2, {3}}}),
         QSize(9000, 8000), QSize(9000, 8000)},
        {"the alpha image",
         file(1, {{1, "hvc1", tile->data, {1, 2}}, {2, "hvc1", bigSps + tile->data, {1, 2, 3}}},
              {tile->hvcC, ispe(512, 512), alphaUrn}, {{"auxl", 2, {1}}}),
         QSize(512, 512), QSize(27759, 14441)},
        {"an AV1 sequence header", file(1, {{1, "av01", "", {1, 2}}}, {av1, ispe(64, 64)}), QSize(20000, 12000),
         QSize(20000, 12000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeBytes(dir / "a.heic", c.bytes);
        const detail::HeifPlan plan = planOf(dir / "a.heic");
        EXPECT_EQ(plan.canvas, c.canvas);
        EXPECT_EQ(plan.largestItem, c.largestItem);
        EXPECT_EQ(plan.longestSide, std::max(c.largestItem.width(), c.largestItem.height()));
        EXPECT_GE(plan.workingBytes(false), int64_t(c.largestItem.width()) * c.largestItem.height() * 5);
    }
}

TEST(HeifLayout, AGridOfOneRepeatedTileCountsItsWholeCanvas) {
    test::TempDir dir;
    const std::optional<CodedTile> tile = encodedTile(dir.path());
    if (!tile) GTEST_SKIP() << "no HEVC encoder";
    const std::string grid = wideGrid(*tile);
    EXPECT_LT(grid.size(), size_t(2000));
    test::writeBytes(dir / "grid.heic", grid);
    const detail::HeifPlan plan = planOf(dir / "grid.heic");
    EXPECT_EQ(plan.canvas, QSize(9216, 16384));
    EXPECT_EQ(plan.largestItem, QSize(9216, 16384));
    // Planar RGB of the canvas and the interleaved copy libheif makes of it.
    EXPECT_GE(plan.workingBytes(false), int64_t(9216) * 16384 * 6);
    // Inside a small grid, the large one is still decoded whole before a corner is pasted.
    test::writeBytes(dir / "outer.heic", wideGrid(*tile, Wrapping::outerGrid));
    const detail::HeifPlan outer = planOf(dir / "outer.heic");
    EXPECT_EQ(outer.canvas, QSize(512, 512));
    EXPECT_EQ(outer.largestItem, QSize(9216, 16384));
    EXPECT_GE(outer.workingBytes(false), int64_t(9216) * 16384 * 3);
}

TEST(HeifLayout, DerivationsThatLoopAreRefused) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<Reference> refs;
    } cases[] = {
        {"a grid of itself", {{"dimg", 1, {1}}}},
        {"two grids of each other", {{"dimg", 1, {2}}, {"dimg", 2, {1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeBytes(dir / "a.heic", file(1, {{1, "grid", gridData(1, 1, 64, 64), {}, true},
                                                  {2, "grid", gridData(1, 1, 64, 64), {}, true}},
                                              {}, c.refs));
        EXPECT_THROW(planOf(dir / "a.heic"), ImageError);
    }
}

TEST(HeifLayout, PhotosLibheifWroteArePlannedAsTheyDecode) {
    test::TempDir dir;
    // 128 x 64 is coded as it is; 40 x 24 as a grid of one tile padded to the encoder's 64 x 64.
    for (const QSize size : {QSize(128, 64), QSize(40, 24)}) {
        SCOPED_TRACE(size.width());
        QImage img(size, QImage::Format_RGB32);
        img.fill(Qt::red);
        if (!test::writeHeic(dir / "p.heic", img)) GTEST_SKIP() << "no HEVC encoder";
        const detail::HeifPlan plan = planOf(dir / "p.heic");
        for (const bool alpha : {false, true}) {
            EXPECT_EQ(plan.canvas, size);
            const int64_t coded = int64_t(plan.largestItem.width()) * plan.largestItem.height();
            EXPECT_GE(coded, int64_t(size.width()) * size.height());
            EXPECT_LE(coded, int64_t(64) * 64 + int64_t(size.width()) * size.height());
            // As measured: YCbCr planes and the decoder's block data (2 bytes a pixel), planar
            // RGB (3) and the interleaved RGB (3) or RGBA (4) libheif hands over. A grid adds
            // its planar canvas to the tile's planes and planar RGB.
            if (plan.canvas == plan.largestItem) EXPECT_EQ(plan.workingBytes(alpha), coded * (alpha ? 9 : 8));
            else EXPECT_EQ(plan.workingBytes(alpha), coded * 5 + int64_t(size.width()) * size.height() * 3);
        }
    }
}
