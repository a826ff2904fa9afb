#include "platform/FileVersion.h"

#include "platform/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace kerravine {

namespace {

constexpr unsigned kMask = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

std::optional<FileTime> timeOf(const struct statx& st, unsigned bit, const statx_timestamp& t) {
    if (!(st.stx_mask & bit)) return std::nullopt;
    return FileTime{t.tv_sec, t.tv_nsec};
}

FileVersion versionOf(const struct statx& st) {
    FileVersion v;
    v.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    if (st.stx_mask & STATX_INO) v.inode = st.stx_ino;
    if (st.stx_mask & STATX_TYPE) v.type = st.stx_mode & S_IFMT;
    if (st.stx_mask & STATX_SIZE) v.size = static_cast<int64_t>(st.stx_size);
    v.modified = timeOf(st, STATX_MTIME, st.stx_mtime);
    v.changed = timeOf(st, STATX_CTIME, st.stx_ctime);
    v.created = timeOf(st, STATX_BTIME, st.stx_btime);
    return v;
}

int statxAt(int dirFd, const char* path, int flags, struct statx& st) {
    return ::statx(dirFd, path, flags | AT_STATX_SYNC_AS_STAT, kMask, &st) == 0 ? 0 : errno;
}

int linkFlags(FileVersion::Links links) { return links == FileVersion::Links::follow ? 0 : AT_SYMLINK_NOFOLLOW; }

}  // namespace

FileVersion FileVersion::read(const std::filesystem::path& path, Links links) {
    struct statx st {};
    if (const int err = statxAt(AT_FDCWD, path.c_str(), linkFlags(links), st)) throw FileError(err, path);
    return versionOf(st);
}

std::optional<FileVersion> FileVersion::tryRead(const std::filesystem::path& path, Links links, int* error) noexcept {
    struct statx st {};
    const int err = statxAt(AT_FDCWD, path.c_str(), linkFlags(links), st);
    if (error) *error = err;
    if (err) return std::nullopt;
    return versionOf(st);
}

FileVersion FileVersion::of(int fd, const std::filesystem::path& path) {
    struct statx st {};
    if (const int err = statxAt(fd, "", AT_EMPTY_PATH, st)) throw FileError(err, path);
    return versionOf(st);
}

bool FileVersion::isRegular() const { return S_ISREG(type); }

bool FileVersion::isFolder() const { return S_ISDIR(type); }

FingerprintStamp FileVersion::stamp() const {
    FingerprintStamp s;
    s.size = size;
    if (modified) s.modified = modified->date();
    if (created) s.created = created->date();
    return s;
}

}  // namespace kerravine
