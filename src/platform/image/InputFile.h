// The file an adapter reads: opened once, read by position, its first bytes kept for sniffing
// and headers. Internal to the image module.
#pragma once

#include "platform/Files.h"
#include "platform/image/ImageSource.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kerravine::image::detail {

// A regular file opened for reading, with positioned reads.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    int64_t size() const { return size_; }
    // Lower-cased ASCII extension without the dot.
    const std::string& extension() const { return extension_; }
    // Up to `n` bytes at `offset` (fewer at the end of the file). Throws FileError.
    std::string read(int64_t offset, size_t n) const;
    // Reads exactly `n` bytes into `out`; false at the end of the file.
    bool readExact(int64_t offset, void* out, size_t n) const;
    // The whole file; refused (ImageError) above `maxBytes`.
    std::string readAll(int64_t maxBytes) const;
    // A path that names this very open file (for libraries that insist on opening by name).
    std::string procPath() const;
    // The first bytes of the file, read once at opening (empty when that read failed), so
    // sniffing, headers and EXIF usually cost one read per file.
    std::string_view head() const { return head_; }
    static constexpr size_t kHeadBytes = 64 * 1024;  // room for a JPEG's largest EXIF segment
    // `n` bytes at `offset` from the head; false when they do not all lie inside it.
    bool fromHead(int64_t offset, void* out, size_t n) const;

private:
    std::filesystem::path path_;
    UniqueFd fd_;
    int64_t size_ = 0;
    std::string extension_;
    std::string head_;
};

// The format the file's first bytes tell (ImageSource.h's sniffFormat).
ImageFormat sniff(const InputFile& file);

// Reads of a file's header through one cached window, so walking many small structures costs
// one pread per window instead of one per field. Not thread-safe (one reader per call).
class HeaderReader {
public:
    explicit HeaderReader(const InputFile& file, size_t window = 16384) : file_(file), window_(window) {}
    const InputFile& file() const { return file_; }
    // Exactly `n` bytes at `offset`; false past the end of the file. Throws FileError.
    bool readExact(int64_t offset, void* out, size_t n);

private:
    const InputFile& file_;
    size_t window_;
    int64_t start_ = 0;
    std::string cached_;
};

// The positioned read behind the libraries' read callbacks. A failure leaves its errno in
// `readErrno`, so the adapter can report a read error rather than the library's complaint.
std::optional<size_t> adapterRead(int fd, void* buffer, size_t size, int64_t offset, int& readErrno);
// As above, served from `head` (the file's first bytes, InputFile::head()) when the range
// lies inside it.
std::optional<size_t> adapterRead(std::string_view head, int fd, void* buffer, size_t size, int64_t offset,
                                  int& readErrno);
// Tests make a medium fail here; an empty function restores the real read.
void setAdapterReadForTesting(PositionalRead read);

// The read position behind a library's stream callbacks: each read goes on where the last one
// ended, through adapterRead, and a failure keeps its errno in `readErrno`.
struct FileCursor {
    FileCursor() = default;
    explicit FileCursor(const InputFile& file) : fd(file.fd()), size(file.size()), head(file.head()) {}
    // Up to `n` bytes at `pos` (fewer at the end of the file), `pos` moved past them; nullopt
    // when the read failed.
    std::optional<size_t> read(void* out, size_t n) {
        const std::optional<size_t> got = adapterRead(head, fd, out, n, pos, readErrno);
        if (got) pos += static_cast<int64_t>(*got);
        return got;
    }

    int fd = -1;
    int64_t size = 0;
    std::string_view head;
    int64_t pos = 0;
    int readErrno = 0;
};

}  // namespace kerravine::image::detail
