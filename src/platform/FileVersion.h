// FileVersion: what one statx call tells about the file at a path (or an open descriptor):
// which inode it is, its type, size and times with nanoseconds.
//
// Every check of "is this still the file I looked at" goes through isSameVersion(): the
// same device and inode, and the same size, modification, status change and birth times.
// The status change time is what tells a file overwritten with its old size and
// modification time (`cp -p`, `rsync -a`) from the one read before: no user-space call can
// set it. stamp() gives the stored form of a mark's file version.
#pragma once

#include "platform/FingerprintStamp.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kerravine {

struct FileTime {
    int64_t seconds = 0;  // since the Unix epoch
    uint32_t nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
    double date() const { return dateFromUnix(seconds, nanoseconds); }
};

struct FileVersion {
    uint64_t device = 0;
    uint64_t inode = 0;
    mode_t type = 0;  // the S_IFMT bits of the mode
    int64_t size = 0;
    std::optional<FileTime> modified;
    std::optional<FileTime> changed;
    std::optional<FileTime> created;  // where the file system keeps birth times

    enum class Links { keep, follow };

    // The file at `path`; a final symlink is itself the file unless `links` is follow.
    // Throws FileError.
    [[nodiscard]] static FileVersion read(const std::filesystem::path& path, Links links = Links::keep);
    // As read(), but a failure is its errno in `error` (when given) instead of a throw.
    [[nodiscard]] static std::optional<FileVersion> tryRead(const std::filesystem::path& path, Links links = Links::keep,
                                                            int* error = nullptr) noexcept;
    // The file open as `fd`; `path` names it in the error. Throws FileError.
    [[nodiscard]] static FileVersion of(int fd, const std::filesystem::path& path);

    bool isRegular() const;
    bool isFolder() const;

    // The same inode, not written, truncated, replaced or touched since `other` was read.
    bool isSameVersion(const FileVersion& other) const {
        return device == other.device && inode == other.inode && type == other.type && size == other.size &&
               modified == other.modified && changed == other.changed && created == other.created;
    }

    // Size, modification and birth dates in the stored stamp's form.
    FingerprintStamp stamp() const;
};

}  // namespace kerravine
