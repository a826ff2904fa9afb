#include "platform/FileHash.h"

#include <fcntl.h>

namespace kerravine {

Sha256Digest hashFile(int fd, const std::filesystem::path& path, const HashFileOptions& options) {
    const FileVersion* expected = options.expected;
    if (expected && !FileVersion::of(fd, path).isSameVersion(*expected)) throw FileChanged();
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<uint8_t> own;
    std::vector<uint8_t>& buffer = options.buffer ? *options.buffer : own;
    if (buffer.size() < kHashChunkBytes) buffer.resize(kHashChunkBytes);

    Sha256 sha;
    int64_t total = 0;
    for (;;) {
        checkCancelled(options.stop);
        const size_t n = readFully(fd, buffer.data(), kHashChunkBytes, total, path, options.read);
        if (n == 0) break;
        total += static_cast<int64_t>(n);
        if (expected && total > expected->size) throw FileChanged();
        const std::span<const uint8_t> chunk(buffer.data(), n);
        sha.update(chunk);
        if (options.onChunk) options.onChunk(chunk, total);
        checkCancelled(options.stop);
        if (n < kHashChunkBytes) break;
    }
    if (expected && (total != expected->size || !FileVersion::of(fd, path).isSameVersion(*expected)))
        throw FileChanged();
    return sha.finish();
}

}  // namespace kerravine
