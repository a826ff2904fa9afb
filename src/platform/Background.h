// Background work on the application's own pools, results delivered on a context's thread.
//
//   runInBackground(pools::user(), model, [=] { return scan(folder, token); },
//                   [model](Outcome<Photos> r) { model->merge(std::move(r)); });
//
// The result reaches `onDone` through a queued call on the GUI thread; a destroyed context
// drops it. Never uses QThreadPool::globalInstance(), which QCoreApplication waits for at exit.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

namespace kerravine {

namespace pools {
QThreadPool& user();     // scans, similarity, mark stamps, session load
QThreadPool& utility();  // availability and device listing; low priority
QThreadPool& compute();  // bounded parallel loops inside one job
QThreadPool& archive();  // import copies: one at a time, never queued behind scans
// Waits up to `timeout` in all for the pools to finish; false when work is still running.
// The quit path drains them through stopRunningWork (RunningWorkers.h).
bool drain(std::chrono::milliseconds timeout);
}  // namespace pools

// A value or the exception that a background job ended with.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool ok() const { return value.has_value(); }
};

template <>
struct Outcome<void> {
    std::exception_ptr error;
    bool ok() const { return !error; }
};

// Runs `fn` on the GUI thread through `app`'s event loop. From any thread. Posts keep their
// order. `app` is the application object as read on the GUI thread when the work was asked
// for: a worker then posts without reading the application's global pointer itself, which the
// main thread clears when the application goes. The quit path joins every worker before that
// (RunningWorkers.h), so `app` outlives the post.
template <class F>
void postToMain(QObject* app, F&& fn) {
    QMetaObject::invokeMethod(app, std::forward<F>(fn), Qt::QueuedConnection);
}

// The same through the application object read now.
template <class F>
void postToMain(F&& fn) {
    postToMain(QCoreApplication::instance(), std::forward<F>(fn));
}

// Runs `fn` on the GUI thread unless the guarded object is gone by then. From any thread; the
// QPointer must have been made on the GUI thread. (Checking a QPointer on a worker and then
// posting to the object races with its destruction; the check belongs on the object's thread.)
template <class T, class F>
void postTo(QObject* app, const QPointer<T>& guard, F&& fn) {
    postToMain(app, [guard, fn = std::forward<F>(fn)]() mutable {
        if (guard) fn();
    });
}

// The same through the application object read now (see postToMain above).
template <class T, class F>
void postTo(const QPointer<T>& guard, F&& fn) {
    postTo(QCoreApplication::instance(), guard, std::forward<F>(fn));
}

// `context` lives on the GUI thread; `onDone` runs there, unless `context` is gone by then.
template <class Work, class Done>
void runInBackground(QThreadPool& pool, QObject* context, Work work, Done onDone) {
    using R = std::invoke_result_t<Work>;
    QPointer<QObject> guard(context);
    pool.start([guard, work = std::move(work), onDone = std::move(onDone)]() mutable {
        auto outcome = std::make_shared<Outcome<R>>();
        try {
            if constexpr (std::is_void_v<R>) {
                work();
            } else {
                outcome->value.emplace(work());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        postTo(guard, [onDone = std::move(onDone), outcome]() mutable { onDone(std::move(*outcome)); });
    });
}

// A handle on one piece of main-thread-coordinated work: a stop request and a done flag
// with waiters. Lives on the main thread.
class TaskHandle : public std::enable_shared_from_this<TaskHandle> {
public:
    std::stop_token token() const { return stop_.get_token(); }
    void cancel() { stop_.request_stop(); }
    bool cancelled() const { return stop_.stop_requested(); }
    bool done() const { return done_; }

    // Marks the task done and runs the waiters in the order they were added.
    void finish();
    // Runs `fn` once the task is done (at once when it already is).
    void whenDone(std::function<void()> fn);

private:
    std::stop_source stop_;
    bool done_ = false;
    std::vector<std::function<void()>> waiters_;
};

using TaskPtr = std::shared_ptr<TaskHandle>;

}  // namespace kerravine
