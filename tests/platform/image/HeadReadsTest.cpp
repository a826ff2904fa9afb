// Reads served from the head block read at opening must equal the file's bytes wherever a
// range falls: inside the head, across its end, past it, at the end of the file.
#include "platform/image/InputFile.h"
#include "platform/image/ImageFixtures.h"
#include "platform/image/ImageSource.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace kerravine;
using namespace kerravine::image;

namespace {

constexpr int64_t kHead = int64_t(detail::InputFile::kHeadBytes);

std::string patterned(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 251) & 0xFF);
    return s;
}

TEST(HeadReads, EveryRangeReadsTheFileBytes) {
    test::TempDir dir;
    const std::string bytes = patterned(size_t(kHead) * 2 + 77);
    test::writeBytes(dir / "f.bin", bytes);
    const detail::InputFile file(dir / "f.bin");
    ASSERT_EQ(file.head().size(), size_t(kHead));
    const int64_t size = int64_t(bytes.size());
    const struct {
        int64_t offset;
        size_t n;
    } cases[] = {{0, 4}, {0, size_t(kHead)}, {kHead - 3, 3}, {kHead - 3, 8}, {kHead, 16}, {100, size_t(kHead)},
                 {size - 5, 5}, {size - 5, 50}, {0, bytes.size()}, {kHead / 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.n));
        const std::string expected = bytes.substr(size_t(c.offset), c.n);
        EXPECT_EQ(file.read(c.offset, c.n), expected);
        std::string exact(c.n, '\0');
        EXPECT_EQ(file.readExact(c.offset, exact.data(), c.n), c.offset + int64_t(c.n) <= size);
        if (c.offset + int64_t(c.n) <= size) {
            EXPECT_EQ(exact, expected);
        }
        detail::HeaderReader header(file);
        std::string viaHeader(c.n, '\0');
        if (header.readExact(c.offset, viaHeader.data(), c.n)) {
            EXPECT_EQ(viaHeader, expected);
        }
        int readErrno = 0;
        std::string viaAdapter(c.n, '\0');
        const auto got = detail::adapterRead(file.head(), file.fd(), viaAdapter.data(), c.n, c.offset, readErrno);
        ASSERT_TRUE(got);
        EXPECT_EQ(viaAdapter.substr(0, *got), expected);
    }
}

// A JPEG whose EXIF segment starts inside the head and ends past it, or lies wholly past it.
TEST(HeadReads, JpegExifAcrossOrPastTheHeadIsRead) {
    test::TempDir dir;
    const std::string jpeg = test::jpegBytes(test::quadrants(16, 8), {6, "2024:03:05 14:07:09"});
    for (const size_t comment : {size_t(0), size_t(kHead - 40), size_t(kHead + 1000)}) {
        SCOPED_TRACE(comment);
        std::string bytes = jpeg;
        std::string segments;
        for (size_t left = comment; left > 0;) {  // COM segments of at most 65533 bytes
            const size_t body = std::min<size_t>(left, 65533);
            segments += std::string("\xFF\xFE", 2) + char((body + 2) >> 8) + char((body + 2) & 0xFF) +
                        std::string(body, 'c');
            left -= body;
        }
        bytes.insert(2, segments);
        test::writeBytes(dir / "a.jpg", bytes);
        const ImageProperties p = readProperties(dir / "a.jpg");
        EXPECT_EQ(p.width, 16);
        EXPECT_EQ(p.orientation, 6);
        ASSERT_TRUE(p.dateTimeOriginal);
        EXPECT_EQ(*p.dateTimeOriginal, "2024:03:05 14:07:09");
    }
}

}  // namespace
