// Tiny files that ask for gigabytes before their first pixel, and the process-wide budget
// that concurrent decodes share.
#include "platform/image/DecodeMemory.h"
#include "platform/image/ImageFixtures.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <tiffio.h>
#include <turbojpeg.h>

#include <atomic>
#include <thread>

using namespace kerravine;
using namespace kerravine::image;
using detail::DecodeMemory;

namespace {

// About 100 bytes: an Adam7-interlaced RGBA header of 20000 x 19999 and a token of data.
std::string interlacedPngBomb() { return test::pngByHand(20000, 19999, test::kTinyPngData, true); }

// A few hundred bytes: one 20000 x 20000 tile whose data was never written.
void writeTiledTiffBomb(const std::filesystem::path& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(20000));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(20000));
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(20000));
    TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(20000));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    TIFFWriteCheck(tif, 1, "bomb");
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
}

// A small progressive JPEG whose frame header claims 20000 x 20000.
std::string progressiveJpegBomb() {
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::gray);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, img.constBits(), 16, int(img.bytesPerLine()), 16, TJPF_BGRX, &out, &size, TJSAMP_420, 80,
                TJFLAG_PROGRESSIVE);
    std::string j(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    const size_t sof = j.find("\xFF\xC2");
    j[sof + 5] = char(20000 >> 8);
    j[sof + 6] = char(20000 & 0xFF);
    j[sof + 7] = char(20000 >> 8);
    j[sof + 8] = char(20000 & 0xFF);
    return j;
}

}  // namespace

TEST(DecodeMemory, TinyFilesAskingForGigabytesAreRefusedForThumbnails) {
    initializeLibraries();
    test::TempDir dir;
    test::writeBytes(dir / "interlaced.png", interlacedPngBomb());
    writeTiledTiffBomb(dir / "tiled.tif");
    test::writeBytes(dir / "progressive.jpg", progressiveJpegBomb());
    for (const char* name : {"interlaced.png", "tiled.tif", "progressive.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_LT(std::filesystem::file_size(dir / name), 2000u);
        try {
            (void)reducedUpright(dir / name, 256);
            ADD_FAILURE() << "decoded";
        } catch (const ImageError& e) {
            EXPECT_EQ(e.code(), 256) << e.what();
            EXPECT_NE(std::string(e.what()).find("needs more memory"), std::string::npos) << e.what();
        }
        EXPECT_EQ(DecodeMemory::reservedForTesting(), 0);
    }
}

TEST(DecodeMemory, ConcurrentDecodesShareOneBudget) {
    DecodeMemory::setBudgetForTesting(100 << 20);
    detail::Request full;  // a full decode: only the process budget applies
    {
        auto first = DecodeMemory::reserve("a", 60 << 20, full);
        // A second one cannot have its share while the first holds it: with a stop already
        // requested it ends in the wait, which is the only place that looks at the stop.
        std::stop_source stopped;
        stopped.request_stop();
        detail::Request waiting;
        waiting.cancel = stopped.get_token();
        EXPECT_THROW((void)DecodeMemory::reserve("b", 60 << 20, waiting), Cancelled);
        EXPECT_EQ(DecodeMemory::reservedForTesting(), 60 << 20);
        // One that waits has it once the first is released, whenever it started waiting.
        std::atomic<bool> second{false};
        std::thread t([&] {
            auto r = DecodeMemory::reserve("b", 60 << 20, full);
            second = true;
        });
        first = DecodeMemory::Reservation{};
        t.join();
        EXPECT_TRUE(second);
    }
    EXPECT_EQ(DecodeMemory::reservedForTesting(), 0);

    // More than the whole budget fails at once; a stop ends the wait, before it or during it.
    EXPECT_THROW((void)DecodeMemory::reserve("c", 101 << 20, full), ImageError);
    auto held = DecodeMemory::reserve("d", 90 << 20, full);
    std::stop_source stop;
    detail::Request stoppable;
    stoppable.cancel = stop.get_token();
    std::thread stopper([&] { stop.request_stop(); });
    EXPECT_THROW((void)DecodeMemory::reserve("e", 20 << 20, stoppable), Cancelled);
    stopper.join();
    DecodeMemory::setBudgetForTesting(0);
}
