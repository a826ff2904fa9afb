// MountWatcher: tells when something is mounted or unmounted.
//
//   auto* watcher = new MountWatcher(this);
//   connect(watcher, &MountWatcher::mountsChanged, this, &Window::runDevicePass);
//
// The kernel marks an open mountinfo file with POLLPRI (and POLLERR) after each change of
// the mount table it describes (proc(5)); a QSocketNotifier of type Exception waits for that
// in the owner's event loop. `path` lets tests watch another process's table. When the file
// cannot be opened the watcher stays silent (isWatching() is false). Lives on one thread.
#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace kerravine {

class MountWatcher : public QObject {
    Q_OBJECT
public:
    explicit MountWatcher(QObject* parent = nullptr);
    explicit MountWatcher(const QString& path, QObject* parent = nullptr);
    ~MountWatcher() override;

    bool isWatching() const { return fd_ >= 0; }

Q_SIGNALS:
    void mountsChanged();

private:
    void onActivated();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kerravine
