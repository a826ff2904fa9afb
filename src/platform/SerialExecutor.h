// SerialExecutor: an actor. One worker thread runs jobs one at a time in the order posted.
//
//   SerialExecutor writer("session-writer");
//   std::future<void> done = writer.submit([=] { save(snapshot); });
//
// Thread-safe. Exceptions of a job go into its future; post()'s jobs must not throw (caught
// and dropped, so a job can never end the process). The destructor finishes queued jobs.
#pragma once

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
    explicit SerialExecutor(std::string name);
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(std::function<void()> job);

    template <class F>
    auto submit(F&& f) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> fut = task->get_future();
        post([task] { (*task)(); });
        return fut;
    }

    // Jobs queued or running.
    size_t pending() const;

private:
    void run();

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    size_t running_ = 0;
    bool stopping_ = false;
    Worker thread_;  // last: starts once everything else is made
};

}  // namespace kerravine
