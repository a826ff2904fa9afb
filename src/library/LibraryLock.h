// LibraryLock: keeps a second Kerravine from writing the same library.json.
// A lock file "library.json.lock" beside the session; a stale lock of a dead process is taken over.
//
//   LibraryLock lock(path);
//   switch (lock.acquire()) { ... }   // acquired, heldElsewhere, or unwritable (see problem())
#pragma once

#include <QLockFile>
#include <QString>

#include <filesystem>
#include <memory>

namespace kerravine {

class LibraryLock {
public:
    enum class Outcome {
        acquired,       // this process holds the lock
        heldElsewhere,  // another running Kerravine holds it
        unwritable,     // the folder cannot take a lock file (read-only, full, not ours): nothing is locked
    };

    explicit LibraryLock(const std::filesystem::path& sessionPath);
    // Tries once, without waiting. The folder must exist (SessionStore::prepareFolder).
    Outcome acquire();
    // Why the lock could not be written, for the status line; empty unless unwritable.
    const QString& problem() const { return problem_; }
    static std::filesystem::path lockPath(const std::filesystem::path& sessionPath);

private:
    std::unique_ptr<QLockFile> lock_;
    std::filesystem::path path_;
    QString problem_;
};

// Start-up access to the library's folder, in this order: create it (private when new), take
// the lock and, holding it, remove the temporary files a killed run left. `problem` says why
// the folder cannot be written when the outcome is unwritable.
struct LibraryAccess {
    LibraryLock::Outcome outcome = LibraryLock::Outcome::acquired;
    QString problem;
};
LibraryAccess openLibraryFolder(const std::filesystem::path& sessionPath, LibraryLock& lock);

}  // namespace kerravine
