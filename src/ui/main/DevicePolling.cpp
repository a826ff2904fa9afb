#include "ui/main/DevicePolling.h"

#include "library/devices/MountWatcher.h"

#include <QGuiApplication>
#include <QPointer>

namespace kerravine {

SystemEvents* SystemEvents::standard(QObject* parent) {
    auto* events = new SystemEvents(parent);
    auto* watcher = new MountWatcher(events);
    connect(watcher, &MountWatcher::mountsChanged, events, &SystemEvents::mountTableChanged);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, events, [events](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) Q_EMIT events->applicationActivated();
    });
    return events;
}

DevicePoller::DevicePoller(Scheduler& scheduler, DeviceSource& devices, SystemEvents* events, int intervalMs, QObject* parent)
    : QObject(parent), scheduler_(scheduler), devices_(devices), intervalMs_(intervalMs) {
    if (events) {
        connect(events, &SystemEvents::mountTableChanged, this, [this] { pass(false); });
        connect(events, &SystemEvents::applicationActivated, this, [this] { pass(false); });
    }
}

DevicePoller::~DevicePoller() { stop(); }

void DevicePoller::start() {
    if (running_) return;
    running_ = true;
    ++generation_;
    pass(true);
}

void DevicePoller::stop() {
    running_ = false;
    ++generation_;
    if (timer_) scheduler_.cancel(*timer_);
    timer_.reset();
}

void DevicePoller::pass(bool poll) {
    if (!running_) return;
    ++passes_;
    const uint64_t generation = generation_;
    QPointer<DevicePoller> self(this);
    devices_.runPass([self, poll, generation] {
        if (!self || !poll || !self->running_ || self->generation_ != generation) return;
        // The next poll waits a full interval after this pass has ended.
        self->timer_ = self->scheduler_.after(self->intervalMs_, [self] {
            if (!self) return;
            self->timer_.reset();
            self->pass(true);
        });
    });
}

}  // namespace kerravine
