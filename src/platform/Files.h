// File operations that never lose a user's file.
//
//   writeAtomically   hidden temporary file beside the target, fsync, rename, fsync folder:
//                     a reader sees the old file or the new one, never a part.
//   setAsideUnreadable  moves a file its reader refused to "<name>.unreadable-<date-time>",
//                     so that no later save replaces it.
//   followLinks       the file a symbolic link at a path finally names.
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
#include <ctime>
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

// Modes for a new file, taken as open(2) takes them: the umask (or the folder's default ACL)
// removes bits. Private files stay the owner's; shared ones end as the umask decides.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kSharedFileMode = 0666;

// Creates missing folders (new ones with `folderMode`), then writes `bytes` atomically to
// `path`. The file is new each time, created with `fileMode`: a replaced file's mode is not
// carried over.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned folderMode = 0755,
                     unsigned fileMode = kPrivateFileMode);

// Follows symbolic links at `path` itself (not its folders) to the file they name, which may
// not exist yet. Returns `path` when it is no link; gives up after 40 links (a loop), and
// reading what it returns then fails (ELOOP). Relative links are taken from their folder.
std::filesystem::path followLinks(const std::filesystem::path& path);

// Moves the file (or whatever stands) at `path` to "<name>.unreadable-YYYYMMDD-HHMMSS" beside
// it, `now` in local time, adding "-1" ... "-99" while a name is taken; never replaces
// anything. Returns the new path. Throws FileError when it cannot.
std::filesystem::path setAsideUnreadable(const std::filesystem::path& path, time_t now = ::time(nullptr));

// Moves `from` to `to` when nothing exists at `to`; EEXIST otherwise. Both must be on one
// file system. Refuses to replace even on file systems without RENAME_NOREPLACE.
void placeNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// fsync of a file or folder by path.
void syncPath(const std::filesystem::path& path);

// Creates a hidden temporary file ".<stem>.XXXXXX" (six random letters and digits) in
// `folder` with `mode` as open(2) takes it, open for reading and writing; returns the fd,
// sets `path`.
[[nodiscard]] UniqueFd createHiddenTemporary(const std::filesystem::path& folder, const std::string& stem,
                                             std::filesystem::path& path, unsigned mode = kPrivateFileMode);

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
