#include "platform/FingerprintStamp.h"

#include "platform/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace kerravine {

double dateFromUnix(int64_t seconds, uint32_t nanoseconds) {
    return static_cast<double>(seconds - static_cast<int64_t>(kUnixTo2001)) + nanoseconds * 1e-9;
}

FingerprintStamp FingerprintStamp::read(const std::filesystem::path& path) {
    struct statx st {};
    const unsigned mask = STATX_SIZE | STATX_MTIME | STATX_BTIME;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, mask, &st) != 0)
        throwErrno(path);
    FingerprintStamp stamp;
    if (st.stx_mask & STATX_SIZE) stamp.size = static_cast<int64_t>(st.stx_size);
    if (st.stx_mask & STATX_MTIME) stamp.modified = dateFromUnix(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    if (st.stx_mask & STATX_BTIME) stamp.created = dateFromUnix(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
    return stamp;
}

}  // namespace kerravine
