#include "platform/Background.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace kerravine {

namespace pools {

static QThreadPool& makePool(QThreadPool& p, int threads, QThread::Priority priority) {
    p.setMaxThreadCount(threads);
    p.setThreadPriority(priority);
    p.setExpiryTimeout(30000);
    return p;
}

QThreadPool& user() {
    static QThreadPool pool;
    static QThreadPool& p = makePool(pool, std::max(4, QThread::idealThreadCount()), QThread::NormalPriority);
    return p;
}

QThreadPool& utility() {
    static QThreadPool pool;
    static QThreadPool& p = makePool(pool, 2, QThread::LowPriority);
    return p;
}

QThreadPool& compute() {
    static QThreadPool pool;
    // At least the four children a similarity scan asks for, on any machine: they wait on
    // files as well as compute.
    static QThreadPool& p = makePool(pool, std::max(4, QThread::idealThreadCount()), QThread::NormalPriority);
    return p;
}

QThreadPool& archive() {
    static QThreadPool pool;
    static QThreadPool& p = makePool(pool, 1, QThread::NormalPriority);
    return p;
}

bool drain(std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout.count());
    bool ok = true;
    for (QThreadPool* p : {&archive(), &user(), &utility(), &compute()})
        ok = p->waitForDone(static_cast<int>(std::max<qint64>(0, deadline.remainingTime()))) && ok;
    return ok;
}

}  // namespace pools

void TaskHandle::finish() {
    if (done_) return;
    done_ = true;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiters) w();
}

void TaskHandle::whenDone(std::function<void()> fn) {
    if (done_) {
        fn();
        return;
    }
    waiters_.push_back(std::move(fn));
}

}  // namespace kerravine
