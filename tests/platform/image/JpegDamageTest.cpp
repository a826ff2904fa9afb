// JPEGs whose picture data ends early are damaged, whatever warning libjpeg gives first;
// harmless warnings alone still decode.
#include "platform/image/ImageSource.h"
#include "platform/image/ImageFixtures.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace kerravine;
using namespace kerravine::image;

namespace {

QImage busyPicture() {
    QImage img(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * y) & 255, (x ^ y) * 4 & 255));
    return img;
}

// Junk bytes before the scan's marker: libjpeg warns "extraneous bytes before marker".
std::string withJunkBeforeScan(std::string jpeg) {
    const size_t sos = jpeg.find("\xFF\xDA");
    return jpeg.insert(sos, std::string("\x00\x11\x22", 3));
}

// Scan data cut short, then the end marker, so the file still looks finished.
std::string cutAndClosed(const std::string& jpeg) { return jpeg.substr(0, jpeg.size() * 6 / 10) + "\xFF\xD9"; }

}  // namespace

TEST(JpegDamage, PictureDataEndingEarlyIsCorruptAfterAnyWarning) {
    initializeLibraries();
    test::TempDir dir;
    const std::string good = test::jpegBytes(busyPicture(), {}, 90);
    struct Case {
        const char* name;
        std::string bytes;
        bool damaged;
    } cases[] = {
        {"good.jpg", good, false},
        {"junk-before-scan.jpg", withJunkBeforeScan(good), false},
        {"cut-and-closed.jpg", cutAndClosed(good), true},
        {"junk-then-cut-and-closed.jpg", cutAndClosed(withJunkBeforeScan(good)), true},
        {"cut-without-end.jpg", good.substr(0, good.size() * 6 / 10), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        test::writeBytes(path, c.bytes);
        for (int size : {0, 32}) {
            try {
                const QImage img = size == 0 ? fullUpright(path) : reducedUpright(path, size);
                EXPECT_FALSE(c.damaged) << "decoded at " << size;
                EXPECT_FALSE(img.isNull());
            } catch (const ImageError& e) {
                EXPECT_TRUE(c.damaged) << e.what();
                EXPECT_EQ(e.code(), 259) << e.what();
            }
        }
    }
}
