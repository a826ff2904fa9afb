// RunningWorkers: the one list of the process's running threads of our own, and the quit
// path's stop of all of them.
//
//   Worker sampler("perf-log", [this](std::stop_token stop) { run(stop); }, JoinOrder::monitors);
//   ...
//   QuitReport report = stopRunningWork(std::chrono::milliseconds(3000));  // before QApplication goes
//
// Every Worker (and so every SerialExecutor) is on the list from its start until it is joined
// or destroyed; nothing else needs to register. stopRunningWork() asks every worker to stop,
// drains the Qt pools, joins the workers in JoinOrder, then stops and joins the monitors, and
// last counts the probes (Worker.h) still hung in the kernel, all within one deadline (the
// monitors have a short grace past it). A worker that does not end by then is reported and
// left running, never waited on further: the caller then ends the process without running
// static destructors.
//
// Thread-safe: workers come and go on any thread, also while a stop runs. One that registers
// after a stop began is asked to stop at once and joined by that stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace kerravine {

// When the quit path joins a worker: each joins after the ones it may be waiting for.
enum class JoinOrder : uint8_t {
    largeDecodes,  // renders and original decodes: hold most of the decode budget others wait on
    smallDecodes,  // thumbnails, which wait for that budget
    general,       // writers and the rest
    monitors,      // watch the others to their end: asked to stop only once all of them are joined
};

class RunningWorkers {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // What the list holds of one worker. `requestStop` must not block; `joinBy` waits at most
    // until the deadline and is true once the thread is joined.
    struct Control {
        std::function<void()> requestStop;
        std::function<bool(Deadline)> joinBy;
    };

    // A worker's place on the list, left when destroyed or by leave(). Leaving waits while a
    // stop is calling into this worker, so the controls never outlive what they point at.
    class Registration {
    public:
        Registration() = default;
        ~Registration() { leave(); }
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        void leave();

    private:
        friend class RunningWorkers;
        Registration(RunningWorkers* list, uint64_t id) : list_(list), id_(id) {}
        RunningWorkers* list_ = nullptr;
        uint64_t id_ = 0;
    };

    struct StopReport {
        std::vector<std::string> stuck;  // still running past the deadline, in join order
        bool clean() const { return stuck.empty(); }
    };

    // The process's list; never destroyed, so workers may leave it during static destruction.
    static RunningWorkers& process();

    RunningWorkers() = default;
    RunningWorkers(const RunningWorkers&) = delete;
    RunningWorkers& operator=(const RunningWorkers&) = delete;

    [[nodiscard]] Registration add(std::string name, JoinOrder order, Control control);

    // Names of the workers on the list and not yet joined by a stop, in join order.
    std::vector<std::string> running() const;

    // Asks every worker to stop, runs `between` (the quit path drains the pools there), joins
    // them in order until `deadline`, then stops and joins the monitors, which wait at most
    // kMonitorGrace past the deadline when the others took all of it.
    StopReport stopAll(Deadline deadline, const std::function<void()>& between = {});

    static constexpr std::chrono::milliseconds kMonitorGrace{250};

private:
    struct Entry {
        uint64_t id;
        std::string name;
        JoinOrder order;
        Control control;
        int busy = 0;          // calls of a stop into `control` now running
        bool stopAsked = false;
        bool joined = false;
    };

    void leave(uint64_t id);
    // Runs `call` on the entry unless it left meanwhile; false when it had.
    bool withEntry(uint64_t id, const std::function<void(Entry&)>& call);
    std::vector<uint64_t> pending(bool monitors, bool forStop) const;  // under mutex_

    mutable std::mutex mutex_;
    std::condition_variable idle_;  // an entry's busy went back to 0
    std::list<Entry> entries_;      // in registration order
    uint64_t nextId_ = 1;
    bool stopping_ = false;  // a stop began: new workers are asked to stop as they come
    bool monitorsStopping_ = false;
};

// The quit path's one call: every worker of the process asked to stop, the Qt pools drained,
// the workers joined in order, the probes waited for, all within `timeout`.
// `stuck`: the workers, then "pools" and one "probe" per hung probe.
using QuitReport = RunningWorkers::StopReport;
QuitReport stopRunningWork(std::chrono::milliseconds timeout);

}  // namespace kerravine
