#include "ui/main/DevicePolling.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace kerravine {

SystemEvents* SystemEvents::standard(QObject* parent) {
    auto* events = new SystemEvents(parent);
    // The kernel flags an open mountinfo with POLLPRI after each mount-table change; only an
    // Exception notifier waits for that (a Read notifier would fire all the time).
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Exception, events);
        connect(notifier, &QSocketNotifier::activated, events, [events, fd] {
            // Reading to the end re-arms the notification.
            char buf[4096];
            ::lseek(fd, 0, SEEK_SET);
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            Q_EMIT events->mountTableChanged();
        });
        connect(events, &QObject::destroyed, [fd] { ::close(fd); });
    }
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
