#include "similarity/FileVersion.h"

#include "platform/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kerravine {

FileVersion FileVersion::read(const std::filesystem::path& path) {
    struct statx st {};
    const unsigned mask = STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_INO | STATX_CTIME;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, mask, &st) != 0)
        throwErrno(path);
    // The stamp part is read exactly as FingerprintStamp::read reads it.
    FileVersion v;
    if (st.stx_mask & STATX_SIZE) v.stamp.size = static_cast<int64_t>(st.stx_size);
    if (st.stx_mask & STATX_MTIME) v.stamp.modified = dateFromUnix(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    if (st.stx_mask & STATX_BTIME) v.stamp.created = dateFromUnix(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
    v.identity.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    if (st.stx_mask & STATX_INO) v.identity.inode = st.stx_ino;
    if (st.stx_mask & STATX_CTIME)
        v.identity.changedNs = static_cast<int64_t>(st.stx_ctime.tv_sec) * 1'000'000'000 + st.stx_ctime.tv_nsec;
    return v;
}

}  // namespace kerravine
