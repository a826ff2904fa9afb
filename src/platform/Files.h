// File operations that never lose a user's file.
//
//   writeAtomically   hidden temporary file beside the target, fsync, rename, fsync folder:
//                     a reader sees the old file or the new one, never a part.
//   placeNoReplace    moves a file into place only where nothing exists (renameat2
//                     RENAME_NOREPLACE, else link+unlink); never replaces anything.
//   openRegularFile   O_NOFOLLOW|O_NONBLOCK open that refuses FIFOs, devices and symlinks.
//
// All functions throw FileError with the path on failure.
#pragma once

#include <cstdint>
#include <filesystem>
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
UniqueFd openRegularFile(const std::filesystem::path& path);

// Reads a whole regular file, refusing more than `maxBytes` (EFBIG).
std::string readRegularFile(const std::filesystem::path& path, uint64_t maxBytes);

// Creates missing folders (new ones with `mode`), then writes `bytes` atomically to `path`.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned folderMode = 0755);

// Moves `from` to `to` when nothing exists at `to`; EEXIST otherwise. Both must be on one
// file system. Refuses to replace even on file systems without RENAME_NOREPLACE.
void placeNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// fsync of a file or folder by path.
void syncPath(const std::filesystem::path& path);

// Creates a hidden temporary file ".<stem>.XXXXXX" in `folder`; returns the fd, sets `path`.
UniqueFd createHiddenTemporary(const std::filesystem::path& folder, const std::string& stem,
                               std::filesystem::path& path);

// Writes all bytes or throws.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& pathForErrors);

}  // namespace kerravine
