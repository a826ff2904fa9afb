// Device polling: the window's device-and-availability pass, run when the window is first
// shown, 30 s after the end of each poll pass, and once per mount-table change and per
// application activation (those never move the poll timer).
//
//   DevicePoller poller(scheduler, devices, events);
//   poller.start();   // first show
//   poller.stop();    // window closed; no pass runs after this
//
// DeviceSource is the model's device state seen by the window (a seam for tests);
// SystemEvents carries the mount watcher and the activation signal. GUI thread only.
#pragma once

#include "platform/FileUrl.h"
#include "platform/Scheduler.h"

#include <QList>
#include <QObject>

#include <functional>
#include <optional>

namespace kerravine {

class DeviceSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<FileUrl> pending() const = 0;
    virtual void dismiss(const FileUrl& device) = 0;
    virtual void browse(const FileUrl& device) = 0;
    // Lists the devices off the GUI thread, updates the model, requests an availability
    // pass; `done` runs on the GUI thread when the listing is applied.
    virtual void runPass(std::function<void()> done) = 0;

Q_SIGNALS:
    void changed();
};

class SystemEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Mount-table changes from /proc/self/mountinfo and application activation.
    static SystemEvents* standard(QObject* parent);

Q_SIGNALS:
    void mountTableChanged();
    void applicationActivated();
};

class DevicePoller : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 30'000;

    DevicePoller(Scheduler& scheduler, DeviceSource& devices, SystemEvents* events, int intervalMs = kIntervalMs,
                 QObject* parent = nullptr);
    ~DevicePoller() override;

    void start();
    void stop();
    bool running() const { return running_; }
    int passes() const { return passes_; }

private:
    void pass(bool poll);

    Scheduler& scheduler_;
    DeviceSource& devices_;
    int intervalMs_;
    bool running_ = false;
    uint64_t generation_ = 0;
    std::optional<Scheduler::Id> timer_;
    int passes_ = 0;
};

}  // namespace kerravine
