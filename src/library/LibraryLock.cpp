#include "library/LibraryLock.h"

#include <QString>

#include <system_error>

namespace kerravine {

std::filesystem::path LibraryLock::lockPath(const std::filesystem::path& sessionPath) {
    return sessionPath.parent_path() / (sessionPath.filename().native() + ".lock");
}

LibraryLock::LibraryLock(const std::filesystem::path& sessionPath) : path_(lockPath(sessionPath)) {}

bool LibraryLock::acquire() {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(path_.native()));
    lock_->setStaleLockTime(0);  // only a dead owner makes a lock stale
    return lock_->tryLock(0);
}

}  // namespace kerravine
