#include "platform/Scheduler.h"

#include <QElapsedTimer>
#include <QTimer>

namespace kerravine {

static QElapsedTimer& monotonic() {
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t;
}

QtScheduler::QtScheduler() = default;

QtScheduler::~QtScheduler() {
    for (auto& [id, timer] : timers_) delete timer;
}

double QtScheduler::nowSeconds() const { return monotonic().nsecsElapsed() * 1e-9; }

Scheduler::Id QtScheduler::after(int msecs, std::function<void()> fn) {
    const Id id = next_++;
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &context_, [this, id, fn = std::move(fn)] {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        it->second->deleteLater();
        timers_.erase(it);
        fn();
    });
    timers_[id] = timer;
    timer->start(msecs);
    return id;
}

void QtScheduler::cancel(Id id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

Scheduler::Id ManualScheduler::after(int msecs, std::function<void()> fn) {
    const Id id = next_++;
    due_[id] = Entry{now_ + msecs, std::move(fn)};
    return id;
}

void ManualScheduler::advance(int msecs) {
    const int64_t target = now_ + msecs;
    for (;;) {
        auto best = due_.end();
        for (auto it = due_.begin(); it != due_.end(); ++it)
            if (it->second.at <= target && (best == due_.end() || it->second.at < best->second.at)) best = it;
        if (best == due_.end()) break;
        now_ = best->second.at;
        auto fn = std::move(best->second.fn);
        due_.erase(best);
        fn();
    }
    now_ = target;
}

}  // namespace kerravine
