#include "platform/Worker.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace kerravine {

namespace {

void nameThread(std::thread::native_handle_type handle, const std::string& name) {
    pthread_setname_np(handle, name.substr(0, 15).c_str());  // the kernel's limit
}

struct ProbeCount {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
};

// Never destroyed: a probe left behind at exit may still return and count itself out.
ProbeCount& probeCount() {
    static ProbeCount* count = new ProbeCount;
    return *count;
}

}  // namespace

Worker::Worker(std::string name, std::function<void(std::stop_token)> body) : thread_(std::move(body)) {
    nameThread(thread_.native_handle(), name);
}

Worker::~Worker() { join(); }

Worker& Worker::operator=(Worker&& other) noexcept {
    if (this != &other) {
        join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void Worker::join() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

void startProbe(std::string name, std::function<void()> body) {
    ProbeCount& count = probeCount();
    {
        std::lock_guard lock(count.mutex);
        ++count.running;
    }
    try {
        std::thread thread([&count, body = std::move(body)] {
            try {
                body();
            } catch (...) {
            }
            std::lock_guard lock(count.mutex);
            --count.running;
            count.changed.notify_all();
        });
        nameThread(thread.native_handle(), name);
        thread.detach();
    } catch (...) {
        std::lock_guard lock(count.mutex);
        --count.running;
        count.changed.notify_all();
        throw;
    }
}

namespace probes {

int running() {
    ProbeCount& count = probeCount();
    std::lock_guard lock(count.mutex);
    return count.running;
}

bool waitForAll(std::chrono::milliseconds timeout) {
    ProbeCount& count = probeCount();
    std::unique_lock lock(count.mutex);
    return count.changed.wait_for(lock, timeout, [&] { return count.running == 0; });
}

}  // namespace probes

}  // namespace kerravine
