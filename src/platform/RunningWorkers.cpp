#include "platform/RunningWorkers.h"

#include "platform/Background.h"
#include "platform/Worker.h"

#include <algorithm>
#include <set>

namespace kerravine {

namespace {
using Clock = std::chrono::steady_clock;
}

RunningWorkers& RunningWorkers::process() {
    static RunningWorkers* list = new RunningWorkers;
    return *list;
}

RunningWorkers::Registration::Registration(Registration&& other) noexcept
    : list_(std::exchange(other.list_, nullptr)), id_(std::exchange(other.id_, 0)) {}

RunningWorkers::Registration& RunningWorkers::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        leave();
        list_ = std::exchange(other.list_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void RunningWorkers::Registration::leave() {
    if (RunningWorkers* list = std::exchange(list_, nullptr)) list->leave(id_);
}

RunningWorkers::Registration RunningWorkers::add(std::string name, JoinOrder order, Control control) {
    uint64_t id = 0;
    bool stopNow = false;
    std::function<void()> stop = control.requestStop;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        stopNow = order == JoinOrder::monitors ? monitorsStopping_ : stopping_;
        entries_.push_back(Entry{id, std::move(name), order, std::move(control)});
        entries_.back().stopAsked = stopNow;
    }
    // A worker started while the process is stopping stops at once; the running stop joins it.
    if (stopNow && stop) stop();
    return Registration(this, id);
}

void RunningWorkers::leave(uint64_t id) {
    std::unique_lock lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == entries_.end()) return;
    idle_.wait(lock, [&] { return it->busy == 0; });
    entries_.erase(it);
}

std::vector<std::string> RunningWorkers::running() const {
    std::lock_guard lock(mutex_);
    std::vector<const Entry*> left;
    for (const Entry& e : entries_)
        if (!e.joined) left.push_back(&e);
    std::stable_sort(left.begin(), left.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
    std::vector<std::string> names;
    for (const Entry* e : left) names.push_back(e->name);
    return names;
}

std::vector<uint64_t> RunningWorkers::pending(bool monitors, bool forStop) const {
    std::vector<const Entry*> found;
    for (const Entry& e : entries_) {
        if ((e.order == JoinOrder::monitors) != monitors || e.joined) continue;
        if (forStop && e.stopAsked) continue;
        found.push_back(&e);
    }
    std::stable_sort(found.begin(), found.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
    std::vector<uint64_t> ids;
    for (const Entry* e : found) ids.push_back(e->id);
    return ids;
}

bool RunningWorkers::withEntry(uint64_t id, const std::function<void(Entry&)>& call) {
    Entry* entry = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
        if (it == entries_.end()) return false;
        ++it->busy;
        entry = &*it;
    }
    // Outside the lock: a join may take until the deadline, and workers come and go meanwhile.
    // The entry stays, its owner's leave() waits for busy to fall back to 0.
    call(*entry);
    std::lock_guard lock(mutex_);
    if (--entry->busy == 0) idle_.notify_all();
    return true;
}

RunningWorkers::StopReport RunningWorkers::stopAll(Deadline deadline, const std::function<void()>& between) {
    StopReport report;
    auto askToStop = [this](bool monitors) {
        std::vector<uint64_t> ids;
        {
            std::lock_guard lock(mutex_);
            (monitors ? monitorsStopping_ : stopping_) = true;
            ids = pending(monitors, true);
            for (Entry& e : entries_)
                if (std::find(ids.begin(), ids.end(), e.id) != ids.end()) e.stopAsked = true;
        }
        for (uint64_t id : ids)
            withEntry(id, [](Entry& e) {
                if (e.control.requestStop) e.control.requestStop();
            });
    };
    auto joinAll = [&](bool monitors, Deadline deadline) {
        // Again while workers registered meanwhile are waiting; each is tried once.
        std::set<uint64_t> tried;
        for (;;) {
            std::vector<uint64_t> ids;
            {
                std::lock_guard lock(mutex_);
                ids = pending(monitors, false);
            }
            std::erase_if(ids, [&](uint64_t id) { return tried.count(id) != 0; });
            if (ids.empty()) return;
            for (uint64_t id : ids) {
                tried.insert(id);
                bool joined = false;
                std::string name;
                if (!withEntry(id, [&](Entry& e) {
                        name = e.name;
                        joined = !e.control.joinBy || e.control.joinBy(deadline);
                    }))
                    continue;  // left on its own meanwhile
                std::lock_guard lock(mutex_);
                auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
                if (it != entries_.end() && joined) it->joined = true;
                if (!joined) report.stuck.push_back(std::move(name));
            }
        }
    };
    askToStop(false);
    if (between) between();
    joinAll(false, deadline);
    askToStop(true);
    // Asked last, perhaps once a stuck worker has taken all the time: a grace of their own.
    joinAll(true, std::max(deadline, Clock::now() + kMonitorGrace));
    return report;
}

QuitReport stopRunningWork(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto left = [&] {
        const auto now = std::chrono::steady_clock::now();
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    };
    bool poolsDone = true;
    // The pools drain while the workers wind down: a pool job may wait for a worker's answer,
    // and every worker was asked to stop before.
    QuitReport report = RunningWorkers::process().stopAll(deadline, [&] { poolsDone = pools::drain(left()); });
    if (!poolsDone) report.stuck.push_back("pools");
    // A probe hung on a dead mount is counted, never joined: the caller leaves it behind.
    if (!probes::waitForAll(left()))
        for (int i = probes::running(); i > 0; --i) report.stuck.push_back("probe");
    return report;
}

}  // namespace kerravine
