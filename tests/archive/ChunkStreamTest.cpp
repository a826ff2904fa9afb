#include "archive/ChunkStream.h"

#include "platform/Errors.h"
#include "platform/FileHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kerravine::archive {
namespace {

constexpr size_t kChunk = kHashChunkBytes;

std::string bytesOf(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

// Reads from a string; counts the chunks read and how far the reader ran ahead of `slowest`.
struct StringSource {
    const std::string& bytes;
    std::atomic<int64_t> reads{0};
    std::atomic<int64_t> slowestDone{0};  // chunks the slowest use has finished
    std::atomic<int64_t> mostAhead{0};

    ChunkRead reader() {
        return [this](uint8_t* p, size_t n, int64_t at) {
            const int64_t k = reads++;
            mostAhead = std::max<int64_t>(mostAhead, k - slowestDone);
            const size_t got = at >= static_cast<int64_t>(bytes.size()) ? 0 : std::min(n, bytes.size() - static_cast<size_t>(at));
            std::memcpy(p, bytes.data() + at, got);
            return got;
        };
    }
};

TEST(ChunkStreamTest, EveryUseSeesEveryChunkInOrder) {
    ChunkBuffers buffers;
    for (const size_t size : {size_t{0}, size_t{1}, kChunk - 1, kChunk, kChunk + 1, 9 * kChunk + 5}) {
        for (const int64_t expected : {int64_t{-1}, static_cast<int64_t>(size)}) {  // threads; inline when small
            for (const int uses : {1, 2, 3}) {
                SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(expected) + " expected, " +
                             std::to_string(uses) + " uses");
                const std::string bytes = bytesOf(size);
                StringSource source{bytes};
                std::string seen[3];
                const auto collect = [&](int u) {
                    return [&, u](std::span<const uint8_t> chunk, int64_t at) {
                        EXPECT_EQ(at, static_cast<int64_t>(seen[u].size()));
                        seen[u].append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                        // The reader is never more than the ring ahead of any use.
                        if (u == 0) source.slowestDone = static_cast<int64_t>(seen[0].size() / kChunk);
                    };
                };
                if (uses == 1) streamChunks(source.reader(), {collect(0)}, {}, buffers, expected);
                if (uses == 2) streamChunks(source.reader(), {collect(0), collect(1)}, {}, buffers, expected);
                if (uses == 3) streamChunks(source.reader(), {collect(0), collect(1), collect(2)}, {}, buffers, expected);
                for (int u = 0; u < uses; ++u) EXPECT_TRUE(seen[u] == bytes) << "use " << u;
                EXPECT_EQ(source.reads, static_cast<int64_t>(size / kChunk + 1));
                EXPECT_LT(source.mostAhead, kStreamSlots);
            }
        }
    }
}

TEST(ChunkStreamTest, FirstFailureStopsEveryPartAndIsRethrown) {
    const std::string bytes = bytesOf(40 * kChunk);
    struct Case {
        const char* name;
        int failingPart;  // -1: the read, else the use
    };
    ChunkBuffers buffers;
    for (const Case c : {Case{"read", -1}, Case{"caller's use", 0}, Case{"other use", 1}}) {
        SCOPED_TRACE(c.name);
        StringSource source{bytes};
        const ChunkRead inner = source.reader();
        const ChunkRead read = [&](uint8_t* p, size_t n, int64_t at) {
            if (c.failingPart == -1 && at == static_cast<int64_t>(3 * kChunk)) throw FileError(EIO, "/photo");
            return inner(p, n, at);
        };
        int64_t usedBytes[2] = {0, 0};
        const auto use = [&](int u) {
            return [&, u](std::span<const uint8_t> chunk, int64_t at) {
                if (u == c.failingPart && at == static_cast<int64_t>(3 * kChunk)) throw FileError(ENOSPC, "/copy");
                usedBytes[u] += static_cast<int64_t>(chunk.size());
            };
        };
        try {
            streamChunks(read, {use(0), use(1)}, {}, buffers, -1);
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_EQ(e.errorNumber(), c.failingPart == -1 ? EIO : ENOSPC);
        }
        // Nobody ran on to the end.
        EXPECT_LT(source.reads, 40);
        EXPECT_LT(usedBytes[0], static_cast<int64_t>(bytes.size()));
        EXPECT_LT(usedBytes[1], static_cast<int64_t>(bytes.size()));
    }
}

TEST(ChunkStreamTest, StopEndsTheStreamAsCancelled) {
    const std::string bytes = bytesOf(40 * kChunk);
    StringSource source{bytes};
    std::stop_source stop;
    int64_t used = 0;
    const auto use = [&](std::span<const uint8_t> chunk, int64_t) {
        used += static_cast<int64_t>(chunk.size());
        if (used == static_cast<int64_t>(2 * kChunk)) stop.request_stop();
    };
    ChunkBuffers buffers;
    EXPECT_THROW(streamChunks(source.reader(), {use}, stop.get_token(), buffers, -1), Cancelled);
    EXPECT_LE(source.reads, 2 + kStreamSlots);
}

}  // namespace
}  // namespace kerravine::archive
