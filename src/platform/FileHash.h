// hashFile: the SHA-256 of an open file, read from its start in 1 MiB chunks.
//
//   UniqueFd fd = openRegularFile(path);
//   const FileVersion seen = FileVersion::of(fd.get(), path);
//   Sha256Digest d = hashFile(fd.get(), path, {.stop = token, .expected = &seen});
//
// With `expected`, the bytes hashed are known to be that version: the open file is that
// version before and after the reading, and exactly its size; otherwise FileChanged.
#pragma once

#include "platform/Errors.h"
#include "platform/FileVersion.h"
#include "platform/Files.h"
#include "platform/Sha256.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

namespace kerravine {

inline constexpr size_t kHashChunkBytes = 1 << 20;

struct HashFileOptions {
    PositionalRead read;  // empty: pread
    // Each chunk and the bytes read so far; an exception ends the hash with it.
    std::function<void(std::span<const uint8_t> chunk, int64_t total)> onChunk;
    std::stop_token stop;  // checked before and after every chunk (Cancelled)
    const FileVersion* expected = nullptr;
    std::vector<uint8_t>* buffer = nullptr;  // reused between calls; empty: one of its own
};

// Throws FileError (with `path`) when a read fails, FileChanged, Cancelled, or what onChunk throws.
[[nodiscard]] Sha256Digest hashFile(int fd, const std::filesystem::path& path, const HashFileOptions& options = {});

}  // namespace kerravine
