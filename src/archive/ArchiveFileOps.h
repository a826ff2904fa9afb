// ArchiveFileOps: the file-system calls of an archive run, behind one seam so tests can make
// a disk fill up, a read fail or a folder refuse new entries (CI runs as root, where
// permissions cannot produce those failures).
//
// Calls return like their POSIX namesakes (-1 and errno on failure) unless they say they
// throw. They come from several threads at once (planning hashes files side by side, a copy
// reads on a thread of its own), so an override must be thread-safe. The default object
// makes the real calls; it is stateless and thread-safe.
#pragma once

#include "platform/Files.h"

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace kerravine {

class ArchiveFileOps {
public:
    virtual ~ArchiveFileOps() = default;

    // A photo for reading: O_NOFOLLOW|O_NONBLOCK, then only a regular file is accepted, so a
    // FIFO or a link at a photo's path fails instead of hanging or being followed. Throws.
    virtual UniqueFd openSource(const std::filesystem::path& path);
    virtual ssize_t read(int fd, void* buffer, size_t size);
    virtual ssize_t pread(int fd, void* buffer, size_t size, off_t offset);
    virtual ssize_t write(int fd, const void* buffer, size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    // Creates one folder without parents (mkdir).
    virtual int makeFolder(const std::filesystem::path& path, mode_t mode);
    // A new file for writing (O_CREAT|O_EXCL|O_NOFOLLOW), readable back through the same fd.
    virtual int createExclusive(const std::filesystem::path& path, mode_t mode);
    virtual int unlink(const std::filesystem::path& path);
    // Moves without ever replacing (placeNoReplace). Throws FileError, EEXIST when taken.
    virtual void place(const std::filesystem::path& from, const std::filesystem::path& to);
    // Replaces the report as a whole (writeAtomically). Throws.
    virtual void writeReport(const std::filesystem::path& path, std::string_view bytes);

    static ArchiveFileOps& system();
};

}  // namespace kerravine
