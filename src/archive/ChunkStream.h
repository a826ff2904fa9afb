// streamChunks: one file's bytes read on a thread of their own, a few chunks ahead of the
// work done with them, so a cold read overlaps hashing and writing.
//
//   streamChunks([&](uint8_t* p, size_t n, int64_t at) { return readFully(fd, p, n, at, path); },
//                {write, hash}, stop);
//
// Chunks of kHashChunkBytes pass through a ring of kStreamSlots buffers (memory stays at
// that whatever the file's size). Every use sees every chunk, in order: the first on the
// caller's thread, the others on threads of their own. A buffer is refilled only once every
// use is done with it. A read shorter than a chunk ends the stream. A stream expected to
// be no longer than kInlineBytes runs on the caller's thread alone, one chunk at a time:
// for a few chunks, handing them between threads costs more than it saves.
//
// The stop token is checked before every read (Cancelled). The first exception of the read
// or of any use stops the others at their next chunk and is rethrown once all are done; no
// thread outlives the call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <stop_token>

namespace kerravine::archive {

inline constexpr int kStreamSlots = 4;
inline constexpr int64_t kInlineBytes = 4 << 20;

// The ring's buffers, kept from one stream to the next (allocated on first use). One stream
// at a time.
class ChunkBuffers {
public:
    uint8_t* slot(int s);

private:
    std::array<std::unique_ptr<uint8_t[]>, kStreamSlots> slots_;
};

// Fills `buffer` with up to `size` bytes from `offset`; fewer only at the end. Throws.
using ChunkRead = std::function<size_t(uint8_t* buffer, size_t size, int64_t offset)>;
// One chunk and its offset in the file.
using ChunkUse = std::function<void(std::span<const uint8_t> chunk, int64_t offset)>;

// `expectedBytes`: the stream's likely length (a file's size), -1 when not known.
void streamChunks(const ChunkRead& read, std::initializer_list<ChunkUse> uses, std::stop_token stop,
                  ChunkBuffers& buffers, int64_t expectedBytes);

}  // namespace kerravine::archive
