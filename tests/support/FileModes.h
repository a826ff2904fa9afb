// Root passes every file-mode check (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so a test of an
// unreadable file or a read-only folder would prove nothing when the tests run as root.
// OrdinaryUserFileAccess drops those two from the calling thread's effective set for its
// lifetime: the kernel then applies the modes to this thread as to an ordinary user. Threads
// are not affected, so only calls that run on the calling thread see it. For a user without
// them nothing changes.
//
//   test::OrdinaryUserFileAccess asUser;
//   ASSERT_TRUE(asUser.active());
#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>

namespace kerravine::test {

class OrdinaryUserFileAccess {
public:
    OrdinaryUserFileAccess() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;  // the calling thread
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) lowered[cap / 32].effective &= ~(1u << (cap % 32));
        dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~OrdinaryUserFileAccess() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    OrdinaryUserFileAccess(const OrdinaryUserFileAccess&) = delete;
    OrdinaryUserFileAccess& operator=(const OrdinaryUserFileAccess&) = delete;

    // True when this thread can no longer create a file in a folder of mode 0500.
    bool active() const {
        std::string folder = "/tmp/kerravine-mode-probe-XXXXXX";
        if (!::mkdtemp(folder.data())) return false;
        ::chmod(folder.c_str(), 0500);
        const std::string file = folder + "/probe";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool refused = fd < 0 && errno == EACCES;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(file.c_str());
        }
        ::rmdir(folder.c_str());
        return refused;
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

}  // namespace kerravine::test
