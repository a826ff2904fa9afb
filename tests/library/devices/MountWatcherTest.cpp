#include "library/devices/MountWatcher.h"

#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kerravine {
namespace {

void drainEvents() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A child process with a private mount namespace, told through pipes when to mount a tmpfs.
// The test watches the child's mount table, so nothing outside the child ever changes.
class MountingChild {
public:
    explicit MountingChild(const std::string& target) {
        if (::pipe2(toChild_, O_CLOEXEC) != 0 || ::pipe2(fromChild_, O_CLOEXEC) != 0) return;
        const char* path = target.c_str();
        pid_ = ::fork();
        if (pid_ == 0) runChild(path);  // never returns
        if (pid_ < 0) return;
        ready_ = readByte() == 'y';
    }

    ~MountingChild() {
        if (pid_ <= 0) return;
        writeByte('q');
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    bool mountTmpfs() {
        writeByte('m');
        return readByte() == 'y';
    }

private:
    // Only async-signal-safe calls here: the parent has threads.
    [[noreturn]] void runChild(const char* path) {
        char ok = 'y';
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ok = 'n';
        if (ok == 'y' && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ok = 'n';
        (void)!::write(fromChild_[1], &ok, 1);
        char c = 0;
        while (::read(toChild_[0], &c, 1) == 1 && c == 'm') {
            const char done = ::mount("kerravine-test", path, "tmpfs", 0, nullptr) == 0 ? 'y' : 'n';
            (void)!::write(fromChild_[1], &done, 1);
        }
        ::_exit(0);
    }

    char readByte() {
        char c = 0;
        return ::read(fromChild_[0], &c, 1) == 1 ? c : 0;
    }
    void writeByte(char c) { (void)!::write(toChild_[1], &c, 1); }

    int toChild_[2] = {-1, -1};
    int fromChild_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(MountWatcherTest, SignalsOnceWhenTheWatchedMountTableChanges) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "m");
    MountingChild child((dir / "m").string());
    if (!child.ready()) GTEST_SKIP() << "no private mount namespace here";

    MountWatcher watcher(QStringLiteral("/proc/%1/mountinfo").arg(child.pid()));
    ASSERT_TRUE(watcher.isWatching());
    QSignalSpy spy(&watcher, &MountWatcher::mountsChanged);
    drainEvents();
    EXPECT_EQ(spy.count(), 0) << "fired without a change";

    ASSERT_TRUE(child.mountTmpfs());
    EXPECT_TRUE(spy.count() > 0 || spy.wait(10000));
    drainEvents();
    EXPECT_EQ(spy.count(), 1) << "one mount is one change";
}

TEST(MountWatcherTest, TheOwnMountTableDoesNotFireWithoutAChange) {
    MountWatcher watcher;
    EXPECT_TRUE(watcher.isWatching());
    QSignalSpy spy(&watcher, &MountWatcher::mountsChanged);
    drainEvents();
    EXPECT_EQ(spy.count(), 0);
}

TEST(MountWatcherTest, AMissingTableLeavesTheWatcherSilent) {
    MountWatcher watcher(QStringLiteral("/nonexistent/mountinfo"));
    EXPECT_FALSE(watcher.isWatching());
}

}  // namespace
}  // namespace kerravine
