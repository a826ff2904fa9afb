// Root passes every file-mode check (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so a test of an
// unreadable file or a read-only folder would prove nothing when the tests run as root.
// OrdinaryUserFileAccess drops those two from the calling thread's effective set for its
// lifetime: the kernel then applies the modes to this thread as to an ordinary user. Threads
// are not affected, so only calls that run on the calling thread see it. For a user without
// them nothing changes.
//
//   test::OrdinaryUserFileAccess asUser;
//   ASSERT_TRUE(asUser.active());
//
// access(2) asks root's permitted set, not the effective one: code that calls it runs in
// inOrdinaryUserProcess instead, a child that has lost the bypass for good.
#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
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

// Runs `fn` in a child process without root's file-mode bypass (effective and permitted) and
// returns its text; "child failed" when it did not finish. Only for short, single-threaded work.
inline std::string inOrdinaryUserProcess(const std::function<std::string()>& fn) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
                data[cap / 32].effective &= ~(1u << (cap % 32));
                data[cap / 32].permitted &= ~(1u << (cap % 32));
                data[cap / 32].inheritable &= ~(1u << (cap % 32));
            }
            ::syscall(SYS_capset, &header, data);
        }
        const std::string text = fn();
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(pipeFds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed";
    return text;
}

}  // namespace kerravine::test
