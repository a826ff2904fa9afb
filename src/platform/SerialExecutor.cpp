#include "platform/SerialExecutor.h"

namespace kerravine {

SerialExecutor::SerialExecutor(std::string name, JoinOrder order, RunningWorkers& list)
    : name_(std::move(name)), thread_(name_, [this](std::stop_token stop) { run(stop); }, order, list) {}

SerialExecutor::~SerialExecutor() { thread_.join(); }

bool SerialExecutor::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock the worker ends under: no job is left queued after it ended.
        if (stopping_) return false;
        queue_.push_back(std::move(job));
    }
    cv_.notify_one();
    return true;
}

size_t SerialExecutor::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

bool SerialExecutor::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void SerialExecutor::run(const std::stop_token& stop) {
    // Runs on the thread asking to stop (or here, when that was asked before we got here).
    const std::stop_callback onStop(stop, [this] {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
    });
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
        }
        try {
            job();
        } catch (...) {
        }
        job = nullptr;  // what it holds goes before the job counts as done
        std::lock_guard lock(mutex_);
        --running_;
    }
}

}  // namespace kerravine
