// Scheduler: the injectable clock and timer behind debounces, polls and throttles.
//
//   QtScheduler      real time (QTimer, steady clock)
//   ManualScheduler  tests: time moves only with advance(ms)
//
// Main-thread only. Callbacks run on the main thread; a cancelled one never runs.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace kerravine {

class Scheduler {
public:
    using Id = uint64_t;
    virtual ~Scheduler() = default;
    virtual double nowSeconds() const = 0;  // monotonic
    virtual Id after(int msecs, std::function<void()> fn) = 0;
    virtual void cancel(Id id) = 0;
};

class QtScheduler : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    double nowSeconds() const override;
    Id after(int msecs, std::function<void()> fn) override;
    void cancel(Id id) override;

private:
    QObject context_;
    Id next_ = 1;
    std::map<Id, QTimer*> timers_;
};

class ManualScheduler : public Scheduler {
public:
    double nowSeconds() const override { return now_ / 1000.0; }
    Id after(int msecs, std::function<void()> fn) override;
    void cancel(Id id) override { due_.erase(id); }
    // Moves time forward, running due callbacks in time order.
    void advance(int msecs);
    size_t pendingCount() const { return due_.size(); }

private:
    struct Entry {
        int64_t at;
        std::function<void()> fn;
    };
    int64_t now_ = 0;
    Id next_ = 1;
    std::map<Id, Entry> due_;
};

}  // namespace kerravine
