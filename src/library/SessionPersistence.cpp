/*
 * Carries the library session between the GUI thread and the disk. A load decodes on a background
 * pool and hands its result back through the context; a save waits on a scheduler timer, then goes
 * to the session writer, whose result is posted back the same way. The load's task handle orders
 * the two ends: a flush asked for during the load runs only once that handle is finished. The
 * dirty flag and the saving-off state decide whether the flush writes, reports a reason or has
 * nothing to do.
 */
#include "library/SessionPersistence.h"

#include "platform/Errors.h"
#include "platform/MemoryRelease.h"

#include <QPointer>

#include <utility>

namespace kerravine {

SessionPersistence::SessionPersistence(std::filesystem::path sessionPath, Options options, QObject* context)
    : sessionURL_(std::move(sessionPath)), options_(std::move(options)), context_(context) {
    // A scheduler passed in is only borrowed: the destructor still cancels through it, so it must
    // outlive this object.
    if (options_.scheduler) {
        scheduler_ = options_.scheduler;
    } else {
        ownedScheduler_ = std::make_unique<QtScheduler>();
        scheduler_ = ownedScheduler_.get();
    }
    if (!options_.loader) options_.loader = SessionStore::load;
    if (!options_.setAside) options_.setAside = SessionStore::setAside;
    sessionWriter_ = std::make_unique<SessionWriter>();
}

SessionPersistence::~SessionPersistence() {
    // The timer's callback captures this object, so it must not fire after destruction.
    if (saveTask_) scheduler_->cancel(*saveTask_);
    // The writer's destructor finishes a write under way; nothing queued is lost halfway.
    sessionWriter_.reset();
}

std::optional<QString> SessionPersistence::savingOffReason() const {
    if (!savingDisabled_) return std::nullopt;
    return savingOffReason_;
}

void SessionPersistence::disableSaving(QString reason) {
    savingDisabled_ = true;
    savingOffReason_ = std::move(reason);
}

// ---- the load ----

static bool isMissingFile(const std::exception_ptr& error) {
    // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null,
    // so callers ask only after a failed load.
    try {
        std::rethrow_exception(error);
    } catch (const FileError& e) {
        return e.isMissing();
    } catch (...) {
    }
    return false;
}

void SessionPersistence::load(std::function<void(Loaded)> apply, std::function<void()> after) {
    // Made before the job is queued, so loading() is true at once and a flush called right after
    // this waits.
    loadTask_ = std::make_shared<TaskHandle>();
    // The job gets copies and no `this`, since it runs off the GUI thread.
    auto loader = options_.loader;
    auto setAside = options_.setAside;
    const auto path = sessionURL_;
    runInBackground(
        pools::user(), context_,
        [loader, setAside, path]() {
            Loaded loaded;
            try {
                loaded.outcome.value.emplace(loader(path));
            } catch (...) {
                loaded.outcome.error = std::current_exception();
                // A missing file is an ordinary first start: there is nothing to keep, and saving
                // stays on.
                if (!isMissingFile(loaded.outcome.error)) {
                    // Keep the unreadable library: the next save must not replace it.
                    try {
                        const auto target = setAside(path);
                        loaded.setAsideName = QString::fromStdString(target.filename().native());
                    } catch (...) {
                        loaded.setAsideFailed = true;
                    }
                }
            }
            if (loaded.outcome.ok()) {
                // Hashing every URL is the costly part of taking the session; do it here. Should
                // it fail, the GUI thread builds the set as for any other list.
                try {
                    QSet<FileUrl> urls;
                    urls.reserve(loaded.outcome.value->photos.size());
                    for (const Photo& p : std::as_const(loaded.outcome.value->photos)) urls.insert(p.url);
                    loaded.photoURLs = std::move(urls);
                } catch (...) {
                }
            }
            return loaded;
        },
        [this, apply = std::move(apply), after = std::move(after)](Outcome<Loaded> result) {
            // The order matters: `apply` installs the session before finish() releases a waiting
            // flush, whose snapshot would otherwise be taken from a library not yet loaded.
            apply(std::move(*result.value));
            loadTask_->finish();
            after();
            // The decoded file and its parse are gone; the model keeps its own copies.
            MemoryRelease::afterJob();
        });
}

QString SessionPersistence::settleLoad(const Loaded& loaded) {
    QString text;
    bool restoreFailed = false;
    if (loaded.outcome.ok()) {
        text = QStringLiteral("Library restored");
    } else if (isMissingFile(loaded.outcome.error)) {
        text = QStringLiteral("Ready");
    } else {
        restoreFailed = true;
        text = QStringLiteral("Could not restore library: ") + QString::fromStdString(errorDescription(loaded.outcome.error));
        if (loaded.setAsideName) text += QStringLiteral(" · previous file kept as ") + *loaded.setAsideName;
        if (loaded.setAsideFailed) {
            disableSaving(QStringLiteral("the unreadable library could not be set aside"));
            // When there is also a save problem, its text below already says that changes will not
            // be saved.
            if (!options_.saveProblem) text += QStringLiteral(" · changes will not be saved");
        }
    }
    if (options_.saveProblem) {
        // Replaces a reason set just above, so with both problems the flush reports this one.
        disableSaving(*options_.saveProblem);
        const QString saving = QStringLiteral("Could not save library: ") + *options_.saveProblem +
                               QStringLiteral(" · changes will not be saved · a second Kerravine is not kept from this library");
        // A failed restore keeps its own text in front.
        text = restoreFailed ? text + QStringLiteral(" · ") + saving : saving;
    }
    return text;
}

// ---- saving ----

void SessionPersistence::cancelPendingSave() {
    // A save can be in two places. Before its timer fires, cancelling the timer drops it; once
    // queued on the writer, only its token can. A write that has already passed the writer's token
    // check still completes.
    if (saveTask_) {
        scheduler_->cancel(*saveTask_);
        saveTask_.reset();
    }
    if (saveToken_) saveToken_->request_stop();
}

void SessionPersistence::requestSave(LibrarySession snapshot, std::function<void(std::optional<QString>)> written) {
    // Set even when saving is off, so that the flush can report the reason for the unsaved
    // changes.
    sessionDirty_ = true;
    if (savingDisabled_) return;
    cancelPendingSave();
    auto token = std::make_shared<std::stop_source>();
    saveToken_ = token;
    // Each request restarts the wait: requests at 0, 100 and 250 ms give one write at 550 ms, with
    // the last snapshot. `written` is not called for a request dropped while its timer was still
    // waiting.
    saveTask_ = scheduler_->after(300, [this, token, snap = std::move(snapshot), written = std::move(written)]() mutable {
        // The id is spent once the timer fires; cancelPendingSave must not cancel it again.
        saveTask_.reset();
        if (token->stop_requested()) return;
        QPointer<QObject> guard(context_);
        // Runs on the writer's thread, so it touches no member and only posts to the context.
        sessionWriter_->save(std::move(snap), sessionURL_, token->get_token(), [guard, written](std::exception_ptr error) {
            postTo(guard, [written, error] {
                std::optional<QString> failure;
                // A save cancelled in the writer's queue still calls `written`, with no error.
                if (error && !isCancellation(error)) failure = QString::fromStdString(errorDescription(error));
                written(failure);
            });
        });
    });
}

void SessionPersistence::flush(std::function<LibrarySession()> snapshot, std::function<TaskPtr()> markTask,
                               std::function<void(std::optional<QString>)> done) {
    QPointer<QObject> guard(context_);
    // The snapshot is taken when this runs, so it includes what the load and the mark task
    // changed. Without a write to make, `done` is called directly rather than posted.
    auto write = [this, guard, snapshot, done]() {
        // The context owns this object, so a null guard means that the members are gone too.
        if (!guard) return;
        if (!sessionDirty_) {
            done(std::nullopt);
            return;
        }
        // Changes that cannot be written are not dropped without a word.
        if (savingDisabled_) {
            done(savingOffReason_ + QStringLiteral(" · saving is off"));
            return;
        }
        cancelPendingSave();
        // An empty stop token can never be stopped, so a later save request cannot cancel this
        // write.
        sessionWriter_->save(snapshot(), sessionURL_, std::stop_token{}, [guard, done](std::exception_ptr e) {
            std::optional<QString> error;
            if (e) error = QString::fromStdString(errorDescription(e));
            postTo(guard, [done, error] { done(error); });
        });
    };
    auto afterMarks = [this, guard, markTask, write]() {
        if (!guard) return;
        const TaskPtr marks = markTask();
        if (!marks || marks->done()) {
            write();
            return;
        }
        // A mark task stuck on a dead network mount must not keep us from quitting.
        auto fired = std::make_shared<bool>(false);
        // The mark task and the timer both hold a copy, and the shared flag lets only the first
        // write. With the default wait, marks done at 1200 ms write then and the timer at 5000 ms
        // does nothing; marks that never finish write at 5000 ms.
        auto once = [fired, write] {
            if (*fired) return;
            *fired = true;
            write();
        };
        marks->whenDone(once);
        scheduler_->after(options_.flushMarkWaitMs, once);
    };
    if (loading()) {
        loadTask_->whenDone(afterMarks);
        return;
    }
    afterMarks();
}

}  // namespace kerravine
