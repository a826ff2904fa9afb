#include "platform/Worker.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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

struct Worker::Thread {
    std::mutex joinMutex;  // the owner's join and the quit path's, one at a time
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;  // the body returned
    std::atomic<bool> joined{false};
    std::stop_source stop;  // made before the thread, which only ever sees its token
    std::thread thread;
    RunningWorkers::Registration entry;

    void markDone() {
        {
            std::lock_guard lock(doneMutex);
            done = true;
        }
        doneChanged.notify_all();
    }

    void joinNow() {
        std::lock_guard lock(joinMutex);
        if (thread.joinable()) thread.join();
        joined = true;
    }

    // The quit path's join: never blocks past the deadline on a body that ignores its stop.
    bool joinBy(RunningWorkers::Deadline deadline) {
        {
            std::unique_lock lock(doneMutex);
            if (!doneChanged.wait_until(lock, deadline, [this] { return done; })) return false;
        }
        joinNow();
        return true;
    }
};

Worker::Worker(std::string name, std::function<void(std::stop_token)> body, JoinOrder order, RunningWorkers& list)
    : thread_(std::make_unique<Thread>()) {
    Thread* t = thread_.get();
    t->thread = std::thread([t, token = t->stop.get_token(), body = std::move(body)]() mutable {
        struct Done {
            Thread* t;
            ~Done() { t->markDone(); }
        } done{t};
        body(std::move(token));
    });
    nameThread(t->thread.native_handle(), name);
    t->entry = list.add(
        std::move(name), order,
        {[t] { t->stop.request_stop(); }, [t](RunningWorkers::Deadline deadline) { return t->joinBy(deadline); }});
}

Worker::~Worker() { join(); }

Worker::Worker(Worker&&) noexcept = default;

Worker& Worker::operator=(Worker&& other) noexcept {
    if (this != &other) {
        join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void Worker::requestStop() {
    if (thread_) thread_->stop.request_stop();
}

std::stop_token Worker::stopToken() const { return thread_ ? thread_->stop.get_token() : std::stop_token(); }

bool Worker::running() const { return thread_ && !thread_->joined; }

void Worker::join() {
    if (!thread_) return;
    thread_->stop.request_stop();
    thread_->joinNow();
    thread_->entry.leave();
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
