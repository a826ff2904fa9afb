// SessionPersistence: the model's side of library.json. The session file's location, the
// one load at start-up (with an unreadable file set aside), the debounced saves (each
// request replaces the pending one and waits 300 ms, so a burst gives one write), the final
// write at quit, and whether saving is off for the run and why.
//
// It writes what the owner hands it and never reads the library itself: a save request
// carries its snapshot, a flush takes one when it writes. Saving is requested by every
// change that must persist, never by the load; once requested, the flush writes again.
//
// GUI thread only. Results are delivered through `context`, which must own this object
// (LibraryModel does): a destroyed context drops them.
#pragma once

#include "library/SessionStore.h"
#include "records/LibrarySession.h"
#include "platform/Background.h"
#include "platform/Scheduler.h"

#include <QSet>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QObject;

namespace kerravine {

class SessionPersistence {
public:
    struct Options {
        Scheduler* scheduler = nullptr;  // default: a QtScheduler owned here
        // Reads and decodes the session file; default SessionStore::load.
        std::function<LibrarySession(const std::filesystem::path&)> loader;
        // Sets an unreadable file aside; default SessionStore::setAside.
        std::function<std::filesystem::path(const std::filesystem::path&)> setAside;
        int flushMarkWaitMs = 5000;
        std::optional<QString> saveProblem;  // the library's folder cannot be written
    };

    // What the load found, decoded off the GUI thread.
    struct Loaded {
        Outcome<LibrarySession> outcome;
        std::optional<QString> setAsideName;  // where an unreadable file was put
        bool setAsideFailed = false;
        std::optional<QSet<FileUrl>> photoURLs;  // the session's photo URLs, when built
    };

    SessionPersistence(std::filesystem::path sessionPath, Options options, QObject* context);
    // Drops a pending save; a write under way is finished first.
    ~SessionPersistence();
    SessionPersistence(const SessionPersistence&) = delete;
    SessionPersistence& operator=(const SessionPersistence&) = delete;

    // Reads the session file on the user pool. On the GUI thread `apply` takes what was found,
    // the load then counts as done (flushes waiting for it go on), and `after` runs.
    void load(std::function<void(Loaded)> apply, std::function<void()> after);
    bool loading() const { return loadTask_ && !loadTask_->done(); }
    // The status line after the load; turns saving off when the unreadable file could not be
    // set aside or the folder cannot be written.
    QString settleLoad(const Loaded& loaded);

    // Requests a debounced write of `snapshot`. `written` runs on the GUI thread after the
    // write, with the error's description when it failed (a replaced request is no failure).
    void requestSave(LibrarySession snapshot, std::function<void(std::optional<QString> error)> written);
    // After the load and the mark task (`markTask()` when the load is done; waited for at most
    // flushMarkWaitMs), writes `snapshot()` when any save was ever requested. `done` runs on
    // the GUI thread with the write's error, or why saving is off.
    void flush(std::function<LibrarySession()> snapshot, std::function<TaskPtr()> markTask,
               std::function<void(std::optional<QString> error)> done);

    bool savingDisabled() const { return savingDisabled_; }
    // Why saving is off, while it is.
    std::optional<QString> savingOffReason() const;

private:
    void disableSaving(QString reason);
    void cancelPendingSave();

    std::filesystem::path sessionURL_;
    Options options_;
    QObject* context_;
    std::unique_ptr<Scheduler> ownedScheduler_;
    Scheduler* scheduler_ = nullptr;
    TaskPtr loadTask_;
    std::optional<Scheduler::Id> saveTask_;
    std::shared_ptr<std::stop_source> saveToken_;
    bool sessionDirty_ = false;
    bool savingDisabled_ = false;
    QString savingOffReason_;
    std::unique_ptr<SessionWriter> sessionWriter_;
};

}  // namespace kerravine
