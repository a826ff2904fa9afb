// SerialExecutor: an actor. One worker thread runs jobs one at a time in the order posted.
//
//   SerialExecutor writer("session-writer");
//   std::future<void> done = writer.submit([=] { save(snapshot); });
//
// Thread-safe. Exceptions of a job go into its future; post()'s jobs must not throw (caught
// and dropped, so a job can never end the process).
//
// Stopping (the destructor, or the quit path through RunningWorkers): the jobs already queued
// still run, in order, and may end early through stopToken(); later ones are refused: post()
// drops the job and returns false, submit() hands back a future holding Cancelled.
#pragma once

#include "platform/Errors.h"
#include "platform/Worker.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <type_traits>

namespace kerravine {

class SerialExecutor {
public:
    // On `list` (a list of its own for tests) until joined.
    explicit SerialExecutor(std::string name, JoinOrder order = JoinOrder::general,
                            RunningWorkers& list = RunningWorkers::process());
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // False, with the job dropped on the caller's thread, once the executor is stopping.
    bool post(std::function<void()> job);

    template <class F>
    auto submit(F&& f) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> fut = task->get_future();
        if (!post([task] { (*task)(); })) {
            std::promise<R> refused;
            refused.set_exception(std::make_exception_ptr(Cancelled()));
            return refused.get_future();
        }
        return fut;
    }

    // Jobs queued or running.
    size_t pending() const;
    // Stopped once the executor is stopping: a long job may end early.
    std::stop_token stopToken() const { return thread_.stopToken(); }
    bool stopping() const;

private:
    void run(const std::stop_token& stop);

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    size_t running_ = 0;
    bool stopping_ = false;
    Worker thread_;  // last: starts once everything else is made
};

}  // namespace kerravine
