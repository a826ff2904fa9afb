// File operations that never lose a user's file.
//
//   writeAtomically   hidden temporary file beside the target, fsync, rename, fsync folder:
//                     a reader sees the old file or the new one, never a part.
//   placeNoReplace    moves a file into place only where nothing exists (renameat2
//                     RENAME_NOREPLACE, else link+unlink); never replaces anything.
//   openRegularFile   O_NOFOLLOW|O_NONBLOCK open that refuses FIFOs, devices and symlinks.
//   readFully         reads a range to its end or the file's, writeAll writes every byte;
//                     both repeat calls that a signal interrupted (EINTR).
//
// All functions throw FileError with the path on failure.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kerravine {

// Owns a file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Opens a regular file for reading; refuses symlinks (ELOOP), FIFOs and devices (EINVAL is
// reported as "not a regular file" through EFTYPE-like EINVAL). Blocking mode is restored.
[[nodiscard]] UniqueFd openRegularFile(const std::filesystem::path& path);

// Reads a whole regular file, refusing more than `maxBytes` (EFBIG).
[[nodiscard]] std::string readRegularFile(const std::filesystem::path& path, uint64_t maxBytes);

// Creates `folder` and its missing parents, each new one with `mode`; an existing folder is
// left as it is. ENOTDIR when a file stands in the way.
void createFolders(const std::filesystem::path& folder, unsigned mode);

// Creates missing folders (new ones with `mode`), then writes `bytes` atomically to `path`.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned folderMode = 0755);

// Moves `from` to `to` when nothing exists at `to`; EEXIST otherwise. Both must be on one
// file system. Refuses to replace even on file systems without RENAME_NOREPLACE.
void placeNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// fsync of a file or folder by path.
void syncPath(const std::filesystem::path& path);

// Creates a hidden temporary file ".<stem>.XXXXXX" in `folder`; returns the fd, sets `path`.
[[nodiscard]] UniqueFd createHiddenTemporary(const std::filesystem::path& folder, const std::string& stem,
                               std::filesystem::path& path);

// A read or write call with pread/write's contract; empty takes the real call. The seams let
// tests make reads fail or disks fill up.
using PositionalRead = std::function<ssize_t(int fd, void* buffer, size_t size, int64_t offset)>;
using Write = std::function<ssize_t(int fd, const void* buffer, size_t size)>;

// Reads from the descriptor's own position rather than an offset (pipes, procfs).
inline constexpr int64_t kCurrentPosition = -1;

// Reads `size` bytes at `offset` or up to the end of the file; returns the bytes read.
[[nodiscard]] size_t readFully(int fd, void* buffer, size_t size, int64_t offset,
                               const std::filesystem::path& pathForErrors, const PositionalRead& read = {});

// As readFully without throwing, for C libraries' read callbacks: nullopt with errno set.
[[nodiscard]] std::optional<size_t> tryReadFully(int fd, void* buffer, size_t size, int64_t offset) noexcept;

// Writes all bytes or throws.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& pathForErrors, const Write& write = {});

}  // namespace kerravine
