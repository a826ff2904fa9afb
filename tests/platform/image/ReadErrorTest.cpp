// A medium that fails while a photo is decoded gives the read error (256), never the corrupt
// file error: a failing drive must not be taken for damaged photos.
#include "platform/image/InputFile.h"
#include "platform/image/ImageFixtures.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

using namespace kerravine;
using namespace kerravine::image;

namespace {

struct FailingMedium {
    explicit FailingMedium(int64_t from) {
        detail::setAdapterReadForTesting([from](int fd, void* buffer, size_t size, int64_t offset) -> ssize_t {
            if (offset + int64_t(size) > from) {
                errno = EIO;
                return -1;
            }
            return ::pread(fd, buffer, size, offset);
        });
    }
    ~FailingMedium() { detail::setAdapterReadForTesting({}); }
};

}  // namespace

TEST(ReadErrors, AFailingMediumIsAReadErrorInEveryAdapter) {
    initializeLibraries();
    test::TempDir dir;
    QImage img(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) img.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 255));
    std::vector<std::filesystem::path> files;
    test::writeTiff(dir / "a.tif", img, 8);
    files.push_back(dir / "a.tif");
    test::writeBytes(dir / "a.png", test::pngBytes(img));
    files.push_back(dir / "a.png");
    if (test::writeHeic(dir / "a.heic", img)) files.push_back(dir / "a.heic");
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const int64_t size = int64_t(std::filesystem::file_size(path));
        for (int64_t from : {int64_t(0), size / 2}) {
            SCOPED_TRACE(from);
            FailingMedium medium(from);
            try {
                (void)fullUpright(path);
                ADD_FAILURE() << "decoded";
            } catch (const ImageError& e) {
                EXPECT_EQ(e.code(), 256) << e.what();
                EXPECT_NE(std::string(e.what()).find("Input/output error"), std::string::npos) << e.what();
            }
        }
    }
}
