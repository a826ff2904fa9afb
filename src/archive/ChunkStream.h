// streamChunks: one file's bytes read on a thread of their own, a few chunks ahead of the
// work done with them, so a cold read overlaps hashing and writing.
//
//   streamChunks([&](uint8_t* p, size_t n, int64_t at) { return readFully(fd, p, n, at, path); },
//                {write, hash}, stop);
//
// Chunks of kHashChunkBytes pass through a ring of kStreamSlots buffers (memory stays at
// that whatever the file's size). Every use sees every chunk, in order: the first on the
// caller's thread, the others on threads of their own. A buffer is refilled only once every
// use is done with it. A read shorter than a chunk ends the stream.
//
// The stop token is checked before every read (Cancelled). The first exception of the read
// or of any use stops the others at their next chunk and is rethrown once all are done; no
// thread outlives the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <stop_token>

namespace kerravine::archive {

inline constexpr int kStreamSlots = 4;

// Fills `buffer` with up to `size` bytes from `offset`; fewer only at the end. Throws.
using ChunkRead = std::function<size_t(uint8_t* buffer, size_t size, int64_t offset)>;
// One chunk and its offset in the file.
using ChunkUse = std::function<void(std::span<const uint8_t> chunk, int64_t offset)>;

void streamChunks(const ChunkRead& read, std::initializer_list<ChunkUse> uses, std::stop_token stop);

}  // namespace kerravine::archive
