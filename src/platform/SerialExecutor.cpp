#include "platform/SerialExecutor.h"

namespace kerravine {

SerialExecutor::SerialExecutor(std::string name) : name_(std::move(name)), thread_(name_, [this](std::stop_token) { run(); }) {}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void SerialExecutor::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    cv_.notify_one();
}

size_t SerialExecutor::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

void SerialExecutor::run() {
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
        std::lock_guard lock(mutex_);
        --running_;
    }
}

}  // namespace kerravine
