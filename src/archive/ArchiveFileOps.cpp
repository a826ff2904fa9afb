#include "archive/ArchiveFileOps.h"

#include "platform/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kerravine {

UniqueFd ArchiveFileOps::openSource(const std::filesystem::path& path) {
    try {
        return openRegularFile(path);
    } catch (const FileError& e) {
        // O_NOFOLLOW reports a link as ELOOP and openRegularFile a FIFO or device as EINVAL:
        // say what the item is rather than "Too many levels of symbolic links".
        if (e.errorNumber() == ELOOP)
            throw Error("Kerravine", static_cast<int>(FileProblem::unsupported), "The item is a symbolic link, not a regular file.");
        if (e.errorNumber() == EINVAL)
            throw Error("Kerravine", static_cast<int>(FileProblem::unsupported), "The item is not a regular file.");
        throw;
    }
}

ssize_t ArchiveFileOps::read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }

ssize_t ArchiveFileOps::pread(int fd, void* buffer, size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
}

ssize_t ArchiveFileOps::write(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }

int ArchiveFileOps::fsync(int fd) { return ::fsync(fd); }

int ArchiveFileOps::close(int fd) { return ::close(fd); }

int ArchiveFileOps::makeFolder(const std::filesystem::path& path, mode_t mode) { return ::mkdir(path.c_str(), mode); }

int ArchiveFileOps::createExclusive(const std::filesystem::path& path, mode_t mode) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int ArchiveFileOps::unlink(const std::filesystem::path& path) { return ::unlink(path.c_str()); }

void ArchiveFileOps::place(const std::filesystem::path& from, const std::filesystem::path& to) {
    placeNoReplace(from, to);
}

void ArchiveFileOps::writeReport(const std::filesystem::path& path, std::string_view bytes) {
    // Beside the copies and as shareable as they are: the umask decides, as for the folders.
    writeAtomically(path, bytes, 0755, kSharedFileMode);
}

ArchiveFileOps& ArchiveFileOps::system() {
    static ArchiveFileOps ops;
    return ops;
}

}  // namespace kerravine
