#include "library/LibraryLock.h"

#include "library/SessionStore.h"
#include "platform/Errors.h"
#include "platform/Files.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <sys/file.h>
#include <unistd.h>

namespace kerravine {

namespace {

// A Kerravine writes its record right after creating the file; one without a record for
// longer was cut by a crash.
constexpr qint64 kRecordGraceMs = 5000;

// The program a live process runs, as QLockFile records it; empty when it cannot be told
// (another user's process).
QString programOf(qint64 pid) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return {};
    QString name = QString::fromStdString(exe.filename().native());
    // A program replaced by an upgrade while it runs still holds its lock.
    static const QString deleted = QStringLiteral(" (deleted)");
    if (name.endsWith(deleted)) name.chop(deleted.size());
    return name;
}

// QLockFile does not say why it could not write; a temporary file in the same folder does.
QString whyFolderIsUnwritable(const std::filesystem::path& folder, const QString& otherwise) {
    try {
        std::filesystem::path probe;
        UniqueFd fd = createHiddenTemporary(folder, "kerravine-probe", probe);
        ::unlink(probe.c_str());
        return otherwise;
    } catch (const std::exception& e) {
        return QString::fromStdString(errorDescription(e));
    }
}

}  // namespace

std::filesystem::path LibraryLock::lockPath(const std::filesystem::path& sessionPath) {
    return sessionPath.parent_path() / (sessionPath.filename().native() + ".lock");
}

LibraryLock::LibraryLock(const std::filesystem::path& sessionPath) : path_(lockPath(sessionPath)) {}

std::optional<LibraryLock::Record> LibraryLock::parseRecord(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    bool ok = false;
    Record r;
    r.pid = lines.value(0).toLongLong(&ok);
    if (!ok || r.pid <= 0) return std::nullopt;
    r.program = QString::fromUtf8(lines.value(1));
    r.host = QString::fromUtf8(lines.value(2));
    r.hostId = lines.value(3);
    r.bootId = lines.value(4);
    return r;
}

bool LibraryLock::holderIsGone(const Record& r) {
    bool sameHost = r.host.isEmpty() || r.host == QSysInfo::machineHostName();
    if (!r.hostId.isEmpty()) {
        const QByteArray ours = QSysInfo::machineUniqueId();
        if (!ours.isEmpty()) sameHost = ours == r.hostId;
    }
    if (!sameHost) return false;  // a process on another machine cannot be asked
    if (!r.bootId.isEmpty() && r.bootId != QSysInfo::bootUniqueId()) return true;
    if (::kill(pid_t(r.pid), 0) != 0 && errno == ESRCH) return true;
    const QString program = programOf(r.pid);
    return !program.isEmpty() && program != QFileInfo(r.program).fileName();
}

bool LibraryLock::isStale() const {
    QFile file(QString::fromStdString(path_.native()));
    if (!file.open(QIODevice::ReadOnly)) return false;  // cannot be judged: taken as held
    if (const std::optional<Record> record = parseRecord(file.read(4096))) {
        // Our own pid: another lock of this process, which holds the file locked, or the lock of
        // an earlier run that had the same pid (a container starts it as the same pid each time).
        if (record->pid == ::getpid() && record->host == QSysInfo::machineHostName()) {
            const bool free = ::flock(file.handle(), LOCK_EX | LOCK_NB) == 0;
            if (free) ::flock(file.handle(), LOCK_UN);
            return free;
        }
        return holderIsGone(*record);
    }
    const QDateTime modified = QFileInfo(file).lastModified();
    return std::llabs(modified.msecsTo(QDateTime::currentDateTime())) > kRecordGraceMs;
}

bool LibraryLock::removeStale() {
    // As QLockFile does: two starts must not both remove, or one would remove the other's new lock.
    QLockFile guard(QString::fromStdString(path_.native()) + QStringLiteral(".rmlock"));
    if (!guard.tryLock(0)) return false;
    return isStale() && lock_->removeStaleLockFile();
}

LibraryLock::Outcome LibraryLock::acquire() {
    problem_.clear();
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(path_.native()));
    lock_->setStaleLockTime(0);  // only a dead owner makes a lock stale
    if (lock_->tryLock(0)) return Outcome::acquired;
    if (lock_->error() == QLockFile::LockFailedError) {
        if (!isStale()) return Outcome::heldElsewhere;
        // QLockFile removes the lock of a dead process itself where it can; not a cut record,
        // and nothing in a folder that cannot be written.
        if (removeStale() && lock_->tryLock(0)) return Outcome::acquired;
        if (lock_->error() == QLockFile::LockFailedError && !isStale()) return Outcome::heldElsewhere;
    }
    const bool staleLockLeft = lock_->error() == QLockFile::LockFailedError;
    problem_ = whyFolderIsUnwritable(path_.parent_path(),
                                     staleLockLeft ? QStringLiteral("The lock of an earlier run cannot be removed.")
                                                   : QStringLiteral("The library folder cannot be written."));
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
