#include "platform/FileHash.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

using namespace kerravine;
using kerravine::test::TempDir;

namespace {

std::string bytesOf(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

Sha256Digest digestOf(const std::string& s) {
    return Sha256::of({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

}  // namespace

TEST(HashFile, DigestAndChunksForSizesAroundTheChunk) {
    for (const size_t size : {size_t{0}, size_t{1}, kHashChunkBytes - 1, kHashChunkBytes, kHashChunkBytes + 1,
                              3 * kHashChunkBytes + 17}) {
        TempDir dir;
        const auto file = dir / "f";
        const std::string bytes = bytesOf(size);
        test::writeFile(file, bytes);
        UniqueFd fd = openRegularFile(file);
        const FileVersion version = FileVersion::of(fd.get(), file);
        std::vector<int64_t> totals;
        HashFileOptions options{.expected = &version};
        options.onChunk = [&](std::span<const uint8_t> chunk, int64_t total) {
            EXPECT_LE(chunk.size(), kHashChunkBytes);
            totals.push_back(total);
        };
        EXPECT_EQ(hashFile(fd.get(), file, options), digestOf(bytes)) << size;
        const size_t chunks = (size + kHashChunkBytes - 1) / kHashChunkBytes;
        ASSERT_EQ(totals.size(), chunks) << size;
        if (chunks) {
            EXPECT_EQ(totals.back(), static_cast<int64_t>(size));
        }
    }
}

TEST(HashFile, InterruptedAndShortReadsAreRepeated) {
    TempDir dir;
    const auto file = dir / "f";
    const std::string bytes = bytesOf(2 * kHashChunkBytes + 5);
    test::writeFile(file, bytes);
    UniqueFd fd = openRegularFile(file);
    int calls = 0;
    const PositionalRead read = [&](int f, void* p, size_t n, int64_t at) -> ssize_t {
        if (++calls % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        return ::pread(f, p, std::min<size_t>(n, 1000), at);  // short reads
    };
    EXPECT_EQ(hashFile(fd.get(), file, {.read = read}), digestOf(bytes));
}

TEST(HashFile, FailedReadThrowsFileErrorWithThePath) {
    TempDir dir;
    const auto file = dir / "f";
    test::writeFile(file, "abc");
    UniqueFd fd = openRegularFile(file);
    const PositionalRead read = [](int, void*, size_t, int64_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    try {
        (void)hashFile(fd.get(), file, {.read = read});
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorNumber(), EIO);
        EXPECT_EQ(e.path(), file);
    }
}

TEST(HashFile, AFileWrittenDuringTheReadIsChanged) {
    TempDir dir;
    const auto file = dir / "f";
    test::writeFile(file, bytesOf(kHashChunkBytes + 10));
    UniqueFd fd = openRegularFile(file);
    const FileVersion version = FileVersion::of(fd.get(), file);
    HashFileOptions options{.expected = &version};
    options.onChunk = [&](std::span<const uint8_t>, int64_t) { std::ofstream(file, std::ios::app) << "more"; };
    EXPECT_THROW((void)hashFile(fd.get(), file, options), FileChanged);

    const FileVersion other = FileVersion::of(fd.get(), file);
    FileVersion smaller = other;
    smaller.size -= 1;  // the file holds more bytes than the version that was checked
    EXPECT_THROW((void)hashFile(fd.get(), file, {.expected = &smaller}), FileChanged);
}

TEST(HashFile, StopEndsWithCancelled) {
    TempDir dir;
    const auto file = dir / "f";
    test::writeFile(file, bytesOf(3 * kHashChunkBytes));
    UniqueFd fd = openRegularFile(file);
    std::stop_source stop;
    int chunks = 0;
    HashFileOptions options{.stop = stop.get_token()};
    options.onChunk = [&](std::span<const uint8_t>, int64_t) {
        ++chunks;
        stop.request_stop();
    };
    EXPECT_THROW((void)hashFile(fd.get(), file, options), Cancelled);
    EXPECT_EQ(chunks, 1);
}

TEST(Files, ReadFullyReadsToTheEndOfTheRangeOrFile) {
    TempDir dir;
    const auto file = dir / "f";
    test::writeFile(file, "0123456789");
    UniqueFd fd = openRegularFile(file);
    char buffer[16] = {};
    EXPECT_EQ(readFully(fd.get(), buffer, 4, 3, file), 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(readFully(fd.get(), buffer, 16, 8, file), 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(readFully(fd.get(), buffer, 4, 20, file), 0u);
}
