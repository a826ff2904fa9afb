// A stop request reaches every decoder's own loop, not only the checks around it; the pixel
// cap holds for the size a decoder really produces.
#include "platform/image/HeifDecoder.h"
#include "platform/image/InputFile.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/PngDecoder.h"
#include "platform/image/RawDecoder.h"
#include "platform/image/TiffDecoder.h"

#include "platform/image/ImageFixtures.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

namespace kerravine::image {
namespace {

// Calls each format's decoder directly and then through fullUpright() with the same stopped token.
// The last decode has no token and must succeed, which shows that the exceptions came from the
// stop request and not from a bad file.
TEST(ImageCancellationTest, EveryDecoderStopsWithCancelled) {
    initializeLibraries();
    test::TempDir dir;
    const QImage picture = test::quadrants(64, 48);
    test::writeBytes(dir / "a.jpg", test::jpegBytes(picture));
    test::writeBytes(dir / "a.png", test::pngBytes(picture));
    // Interlaced, so that pngDecode() is also stopped on a picture stored in several passes.
    test::writeBytes(dir / "i.png", test::pngBytes(picture, true));
    test::writeTiff(dir / "a.tif", picture, 8);
    test::writeDng(dir / "a.dng", 64, 48);
    const bool heic = test::writeHeic(dir / "a.heic", picture);

    std::stop_source stop;
    // Stopped before any decoding starts, so the outcome doesn't depend on timing.
    stop.request_stop();
    detail::Request request;
    request.cancel = stop.get_token();
    using Decode = detail::Raster (*)(const detail::InputFile&, const detail::Request&);
    struct Row {
        const char* name;
        Decode decode;
    };
    std::vector<Row> rows = {{"a.jpg", &detail::jpegDecode}, {"a.png", &detail::pngDecode},
                             {"i.png", &detail::pngDecode},  {"a.tif", &detail::tiffDecode},
                             {"a.dng", &detail::rawDecode}};
    // writeHeic() returns false without an HEVC encoder; the other formats are still tested then.
    if (heic) rows.push_back({"a.heic", &detail::heifDecode});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const detail::InputFile file(dir / row.name);
        EXPECT_THROW(row.decode(file, request), Cancelled);
        EXPECT_THROW(fullUpright(dir / row.name, Alpha::keep, {}, stop.get_token()), Cancelled);
        EXPECT_EQ(fullUpright(dir / row.name).size(), QSize(64, 48));
    }
}

// Both files store 64 x 48 samples, but the wide one asks for pixels twice as wide as they are
// high, so its developed picture is larger than its stored size suggests.
TEST(ImageLimitsTest, RawPixelCapIsCheckedOnTheDevelopedSize) {
    initializeLibraries();
    test::TempDir dir;
    test::writeDng(dir / "square.dng", 64, 48);
    test::writeDng(dir / "wide.dng", 64, 48, 1, 2.0f);
    ASSERT_EQ(readProperties(dir / "wide.dng").width, 64);  // the stored size
    const QImage wide = fullUpright(dir / "wide.dng");
    // If the picture were not stretched, the cap below would not tell the two sizes apart.
    ASSERT_GT(wide.width(), 64) << "LibRaw did not stretch the non-square pixels";
    // A cap between the stored and the developed size: only the developed size breaks it.
    const DecodeLimits limits{int64_t(64) * 48 + 1, DecodeLimits{}.maxBytes};
    // The cap is 3073 pixels: the square file's 3072 just fit.
    EXPECT_EQ(fullUpright(dir / "square.dng", Alpha::keep, limits).size(), QSize(64, 48));
    EXPECT_THROW(fullUpright(dir / "wide.dng", Alpha::keep, limits), ImageTooLarge);
}

}  // namespace
}  // namespace kerravine::image
