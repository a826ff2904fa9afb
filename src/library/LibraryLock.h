// LibraryLock: keeps a second Kerravine from writing the same library.json.
// A lock file "library.json.lock" beside the session; a stale lock of a dead process is taken over.
//
//   LibraryLock lock(path);
//   switch (lock.acquire()) { ... }   // acquired, heldElsewhere, or unwritable (see problem())
//
// A lock file that cannot be taken is judged by its own record (pid, program, host, boot):
// held while that process lives on this machine (or on another one, which cannot be asked);
// stale when it is gone. A stale lock that cannot be removed (a folder made read-only after a
// crash) leaves the folder unwritable, never "held": nothing else runs.
#pragma once

#include <QLockFile>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

namespace kerravine {

class LibraryLock {
public:
    enum class Outcome {
        acquired,       // this process holds the lock
        heldElsewhere,  // another running Kerravine holds it
        unwritable,     // the folder cannot take a lock file (read-only, full, not ours): nothing is locked
    };

    // What a lock file records of its holder (QLockFile's lines).
    struct Record {
        qint64 pid = 0;
        QString program;
        QString host;
        QByteArray hostId;
        QByteArray bootId;
    };
    // Parses a lock file's text; none when it holds no positive pid (empty, cut).
    static std::optional<Record> parseRecord(const QByteArray& text);
    // True when the record's process cannot be holding the lock any more: same machine, and
    // another boot, no such process, or a process of another program under the same pid.
    // (A record of this process's own pid is told by the file lock its holder keeps.)
    static bool holderIsGone(const Record& record);

    explicit LibraryLock(const std::filesystem::path& sessionPath);
    // Tries once, without waiting. The folder must exist (SessionStore::prepareFolder).
    Outcome acquire();
    // Why the lock could not be written, for the status line; empty unless unwritable.
    const QString& problem() const { return problem_; }
    static std::filesystem::path lockPath(const std::filesystem::path& sessionPath);

private:
    bool isStale() const;
    bool removeStale();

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
