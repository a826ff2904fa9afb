#include "library/LibraryLock.h"

#include "library/SessionStore.h"
#include "platform/Errors.h"
#include "platform/Files.h"

#include <unistd.h>

namespace kerravine {

std::filesystem::path LibraryLock::lockPath(const std::filesystem::path& sessionPath) {
    return sessionPath.parent_path() / (sessionPath.filename().native() + ".lock");
}

LibraryLock::LibraryLock(const std::filesystem::path& sessionPath) : path_(lockPath(sessionPath)) {}

// QLockFile does not say why it could not write; a temporary file in the same folder does.
static QString whyFolderIsUnwritable(const std::filesystem::path& folder) {
    try {
        std::filesystem::path probe;
        UniqueFd fd = createHiddenTemporary(folder, "kerravine-probe", probe);
        ::unlink(probe.c_str());
        return QStringLiteral("The library folder cannot be written.");
    } catch (const std::exception& e) {
        return QString::fromStdString(errorDescription(e));
    }
}

LibraryLock::Outcome LibraryLock::acquire() {
    problem_.clear();
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(path_.native()));
    lock_->setStaleLockTime(0);  // only a dead owner makes a lock stale
    if (lock_->tryLock(0)) return Outcome::acquired;
    if (lock_->error() == QLockFile::LockFailedError) return Outcome::heldElsewhere;
    problem_ = whyFolderIsUnwritable(path_.parent_path());
    return Outcome::unwritable;
}

LibraryAccess openLibraryFolder(const std::filesystem::path& sessionPath, LibraryLock& lock) {
    LibraryAccess access;
    try {
        SessionStore::prepareFolder(sessionPath);
    } catch (const std::exception& e) {
        return {LibraryLock::Outcome::unwritable, QString::fromStdString(errorDescription(e))};
    }
    access.outcome = lock.acquire();
    if (access.outcome == LibraryLock::Outcome::acquired) SessionStore::removeStaleTemporaries(sessionPath);
    access.problem = lock.problem();
    return access;
}

}  // namespace kerravine
