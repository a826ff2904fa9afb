// The canvas of a derived HEIF image is read from the item's own data, not from 'ispe'.
#include "platform/image/HeifLayout.h"
#include "platform/image/ImageFixtures.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace kerravine;
using namespace kerravine::image;

namespace {

std::string be(uint64_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += char(i < 8 ? v >> (8 * i) : 0);
    return s;
}
std::string box(const char* type, const std::string& payload) { return be(payload.size() + 8, 4) + type + payload; }
std::string fullBox(const char* type, int version, const std::string& payload) {
    return box(type, be(version, 1) + be(0, 3) + payload);
}

// ftyp, then meta with the primary item 1 of `type` whose data is `itemData`, in idat
// (construction method 1) or after the meta box in the file (method 0).
std::string derivedHeif(const char* type, const std::string& itemData, bool inIdat) {
    const std::string ftyp = box("ftyp", std::string("heic") + be(0, 4) + "mif1heic");
    const std::string pitm = fullBox("pitm", 0, be(1, 2));
    const std::string infe1 = fullBox("infe", 2, be(1, 2) + be(0, 2) + type + std::string(1, '\0'));
    const std::string infe2 = fullBox("infe", 2, be(2, 2) + be(0, 2) + "hvc1" + std::string(1, '\0'));
    const std::string iinf = fullBox("iinf", 0, be(2, 2) + infe1 + infe2);
    const auto ilocWith = [&](uint64_t offset) {
        // offset and length 4 bytes, no base offset, no index; version 1 for the method.
        return fullBox("iloc", 1, be(0x4400, 2) + be(1, 2) + be(1, 2) + be(inIdat ? 1 : 0, 2) + be(0, 2) + be(1, 2) +
                                      be(offset, 4) + be(itemData.size(), 4));
    };
    const std::string idat = inIdat ? box("idat", itemData) : std::string();
    const std::string hdlr = fullBox("hdlr", 0, be(0, 4) + "pict" + be(0, 12) + std::string(1, '\0'));
    const size_t metaSize = box("meta", be(0, 4) + hdlr + pitm + iinf + ilocWith(0) + idat).size();
    const uint64_t fileOffset = ftyp.size() + metaSize;
    const std::string meta = fullBox("meta", 0, hdlr + pitm + iinf + ilocWith(inIdat ? 0 : fileOffset) + idat);
    return ftyp + meta + (inIdat ? std::string() : itemData);
}

std::optional<QSize> canvasOf(const std::filesystem::path& path) {
    const detail::InputFile file(path);
    return detail::heifDerivedCanvas(file);
}

}  // namespace

TEST(HeifLayout, GridAndOverlayCanvasesAreReadWhereverTheirDataLies) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<QSize> canvas;
    } cases[] = {
        {"grid in idat, 16-bit sizes", derivedHeif("grid", be(0, 1) + be(0, 1) + be(1, 1) + be(1, 1) + be(640, 2) + be(480, 2), true),
         QSize(640, 480)},
        {"grid in the file, 32-bit sizes",
         derivedHeif("grid", be(0, 1) + be(1, 1) + be(0, 1) + be(0, 1) + be(32000, 4) + be(32000, 4), false), QSize(32000, 32000)},
        {"overlay", derivedHeif("iovl", be(0, 1) + be(0, 1) + be(0, 8) + be(1000, 2) + be(900, 2), true), QSize(1000, 900)},
        {"a coded image", derivedHeif("hvc1", "not a grid", true), std::nullopt},
        {"grid data cut short", derivedHeif("grid", be(0, 1) + be(1, 1) + be(0, 2) + be(7, 2), true), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeBytes(dir / "a.heic", c.bytes);
        EXPECT_EQ(canvasOf(dir / "a.heic"), c.canvas);
    }
}

TEST(HeifLayout, AnEncodedPhotoDecodesAtItsOwnSize) {
    test::TempDir dir;
    QImage img(32, 24, QImage::Format_RGB32);
    img.fill(Qt::red);
    if (!test::writeHeic(dir / "p.heic", img)) GTEST_SKIP() << "no HEVC encoder";
    // Coded directly, or as a grid of its own size: never a larger canvas.
    const auto canvas = canvasOf(dir / "p.heic");
    EXPECT_EQ(canvas.value_or(QSize(32, 24)), QSize(32, 24));
}
