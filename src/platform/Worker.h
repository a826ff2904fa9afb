// Threads of our own, the only ones outside the pools.
//
//   Worker writer("perf-log", [this](std::stop_token stop) { run(stop); });
//
// A Worker is one named thread with a stop token; its destructor asks it to stop and joins
// it. For long-lived loops, and for bodies that must run at the same time as the caller
// (a pipeline whose stages wait on one another, which a pool could not promise).
//
// A probe (startProbe) is a short thread that may hang in the kernel (a stat() on a dead
// network or USB mount) and so is never joined: nobody waits on it but through its own
// deadline. The quit path counts the probes still running (pools::waitForAll) and, past
// its bounded wait, leaves them behind.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace kerravine {

class Worker {
public:
    Worker() = default;
    // Starts the thread at once; throws std::system_error when none can be had.
    Worker(std::string name, std::function<void(std::stop_token)> body);
    ~Worker();
    Worker(Worker&&) noexcept = default;
    Worker& operator=(Worker&& other) noexcept;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void requestStop() { thread_.request_stop(); }
    // Waits for the body to return; at once when it has or was never started.
    void join();
    bool running() const { return thread_.joinable(); }

private:
    std::jthread thread_;
};

// Runs `body` on a detached thread of its own. Throws std::system_error when none can be had.
void startProbe(std::string name, std::function<void()> body);

namespace probes {
// Probes started and not yet returned.
int running();
// Waits up to `timeout` for every probe to return; false when some are still out.
bool waitForAll(std::chrono::milliseconds timeout);
}  // namespace probes

}  // namespace kerravine
