// Threads of our own, the only ones outside the pools.
//
//   Worker writer("perf-log", [this](std::stop_token stop) { run(stop); });
//
// A Worker is one named thread with a stop token; its destructor asks it to stop and joins
// it. For long-lived loops, and for bodies that must run at the same time as the caller
// (a pipeline whose stages wait on one another, which a pool could not promise). From its
// start until it is joined it is on the process's RunningWorkers list, where the quit path
// stops it through its token and joins it in its JoinOrder: a body honours the token.
//
// A probe (startProbe) is a short thread that may hang in the kernel (a stat() on a dead
// network or USB mount) and so is never joined: nobody waits on it but through its own
// deadline. The quit path (stopRunningWork) counts the probes still running and, past its
// bounded wait, leaves them behind.
#pragma once

#include "platform/RunningWorkers.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace kerravine {

class Worker {
public:
    Worker() = default;
    // Starts the thread at once; throws std::system_error when none can be had. On `list` (a
    // list of its own for tests) until joined.
    Worker(std::string name, std::function<void(std::stop_token)> body, JoinOrder order = JoinOrder::general,
           RunningWorkers& list = RunningWorkers::process());
    ~Worker();
    Worker(Worker&&) noexcept;
    Worker& operator=(Worker&& other) noexcept;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // From any thread.
    void requestStop();
    // The token the body sees; a default (never stopped) one for a Worker never started.
    std::stop_token stopToken() const;
    // Asks the body to stop and waits for it to return; at once when it has been joined or was
    // never started. From any thread but the worker's own; safe beside the quit path's join.
    void join();
    // Until joined.
    bool running() const;

private:
    struct Thread;
    std::unique_ptr<Thread> thread_;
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
