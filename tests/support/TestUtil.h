// Small helpers shared by the tests: temporary folders, files and event-loop waits.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <functional>
#include <string>
#include <thread>

// Readable failure messages for Qt text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kerravine::test {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir() : dir_(QDir::tempPath() + QStringLiteral("/kerravine-test-XXXXXX")) {}
    std::filesystem::path path() const { return std::filesystem::path(dir_.path().toStdString()); }
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }

private:
    QTemporaryDir dir_;
};

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Overwrites a file in place as `cp -p` does: the same inode, size and modification time,
// so only the status change time tells the new content from the old. First waits until
// the file system's clock has passed the old status change time, so it must differ.
// False when the file is missing or `bytes` is not of its size.
[[nodiscard]] inline bool overwriteKeepingStamp(const std::filesystem::path& p, const std::string& bytes) {
    struct stat before {};
    if (::stat(p.c_str(), &before) != 0 || static_cast<size_t>(before.st_size) != bytes.size()) return false;
    const auto passed = [&] {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec > before.st_ctim.tv_sec ||
               (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec > before.st_ctim.tv_nsec);
    };
    while (!passed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
}

// Runs the event loop until `done` holds or `timeoutMs` passes; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace kerravine::test
