#include "platform/Files.h"

#include "platform/Errors.h"
#include "platform/FileVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/fs.h>
#include <sys/random.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace kerravine {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd openRegularFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throwErrno(path);
    UniqueFd owned(fd);
    const FileVersion version = FileVersion::of(fd, path);
    if (!version.isRegular()) throw FileError(version.isFolder() ? EISDIR : EINVAL, path);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return owned;
}

std::string readRegularFile(const std::filesystem::path& path, uint64_t maxBytes) {
    UniqueFd fd = openRegularFile(path);
    const FileVersion version = FileVersion::of(fd.get(), path);
    if (static_cast<uint64_t>(version.size) > maxBytes) throw FileError(EFBIG, path);
    std::string out(static_cast<size_t>(version.size), '\0');
    size_t done = 0;
    for (;;) {
        if (done == out.size()) {
            // The file may have grown since it was measured: read on up to one byte past the cap.
            if (out.size() > maxBytes) throw FileError(EFBIG, path);
            out.resize(static_cast<size_t>(std::min<uint64_t>(std::min<uint64_t>(maxBytes, SIZE_MAX - 1) + 1,
                                                               out.size() + 65536)));
        }
        done += readFully(fd.get(), out.data() + done, out.size() - done, static_cast<int64_t>(done), path);
        if (done < out.size()) break;
    }
    out.resize(done);
    return out;
}

namespace {

// Repeats `call(buffer, size, offset)` until `size` bytes, the end of the file or a failure
// other than EINTR (nullopt, errno set).
template <class Call>
std::optional<size_t> readLoop(void* buffer, size_t size, int64_t offset, const Call& call) {
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const int64_t at = offset == kCurrentPosition ? kCurrentPosition : offset + static_cast<int64_t>(done);
        const ssize_t n = call(p + done, size - done, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

ssize_t systemRead(int fd, void* buffer, size_t size, int64_t offset) {
    return offset == kCurrentPosition ? ::read(fd, buffer, size) : ::pread(fd, buffer, size, offset);
}

}  // namespace

std::optional<size_t> tryReadFully(int fd, void* buffer, size_t size, int64_t offset) noexcept {
    return readLoop(buffer, size, offset, [fd](void* p, size_t n, int64_t at) { return systemRead(fd, p, n, at); });
}

size_t readFully(int fd, void* buffer, size_t size, int64_t offset, const std::filesystem::path& pathForErrors,
                 const PositionalRead& read) {
    const std::optional<size_t> done = readLoop(buffer, size, offset, [&](void* p, size_t n, int64_t at) {
        return read ? read(fd, p, n, at) : systemRead(fd, p, n, at);
    });
    if (!done) throwErrno(pathForErrors);
    return *done;
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& pathForErrors, const Write& write) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write ? write(fd, bytes.data() + done, bytes.size() - done)
                                : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(pathForErrors);
        }
        done += static_cast<size_t>(n);
    }
}

void syncPath(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno(path);
    UniqueFd owned(fd);
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) throwErrno(path);
}

UniqueFd createHiddenTemporary(const std::filesystem::path& folder, const std::string& stem,
                               std::filesystem::path& path, unsigned mode) {
    // mkostemp would fix the mode at 0600: the same names, made here with the caller's mode.
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) throwErrno(folder);
        std::string name = "." + stem + ".";
        for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
        const std::filesystem::path candidate = folder / name;
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) throwErrno(folder);
        path = candidate;
        return UniqueFd(fd);
    }
    throw FileError(EEXIST, folder);
}

void createFolders(const std::filesystem::path& folder, unsigned mode) {
    if (folder.empty()) return;
    int error = 0;
    if (const auto version = FileVersion::tryRead(folder, FileVersion::Links::follow, &error)) {
        if (!version->isFolder()) throw FileError(ENOTDIR, folder);
        return;
    }
    if (error != ENOENT) throw FileError(error, folder);
    if (folder.has_parent_path() && folder.parent_path() != folder) createFolders(folder.parent_path(), mode);
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) throwErrno(folder);
}

void writeAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned folderMode,
                     unsigned fileMode) {
    const std::filesystem::path folder = path.parent_path();
    createFolders(folder, folderMode);
    std::filesystem::path temp;
    UniqueFd fd = createHiddenTemporary(folder, path.filename().native(), temp, fileMode);
    try {
        writeAll(fd.get(), bytes, temp);
        if (::fsync(fd.get()) != 0) throwErrno(temp);
        if (::close(fd.release()) != 0) throwErrno(temp);
        // The session and report files are ours: replacing them is the point.
        if (::rename(temp.c_str(), path.c_str()) != 0) throwErrno(path);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    try {
        syncPath(folder);
    } catch (const FileError&) {
        // The new file is in place; a folder that refuses fsync is no reason to report failure.
    }
}

std::filesystem::path followLinks(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, ec)) || ec) return current;
        const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec) return current;
        current = (target.is_absolute() ? target : current.parent_path() / target).lexically_normal();
    }
    return current;
}

std::filesystem::path setAsideUnreadable(const std::filesystem::path& path, time_t now) {
    tm local{};
    char stamp[32] = "";
    if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path.filename().native() + ".unreadable-" + stamp;
    for (int n = 0; n < 100; ++n) {
        const std::filesystem::path target = path.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
        try {
            placeNoReplace(path, target);
            return target;
        } catch (const FileError& e) {
            if (e.errorNumber() != EEXIST) throw;
        }
    }
    throw FileError(EEXIST, path);
}

void placeNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    const int err = errno;
    if (err == EEXIST) throw FileError(EEXIST, to);
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) throw FileError(err, to);
    // No RENAME_NOREPLACE on this file system: link fails when the name exists.
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int linkErr = errno;
        if (linkErr == EEXIST) throw FileError(EEXIST, to);
        if (linkErr != EPERM && linkErr != ENOTSUP && linkErr != EOPNOTSUPP) throw FileError(linkErr, to);
        // No hard links either (FAT, exFAT): reserve the name exclusively, then move onto
        // our own empty placeholder.
        const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throwErrno(to);
        ::close(fd);
        if (::rename(from.c_str(), to.c_str()) != 0) {
            const int e = errno;
            ::unlink(to.c_str());
            throw FileError(e, to);
        }
        return;
    }
    if (::unlink(from.c_str()) != 0) {
        const int e = errno;
        ::unlink(to.c_str());
        throw FileError(e, from);
    }
}

}  // namespace kerravine
