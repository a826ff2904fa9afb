#include "library/devices/MountWatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace kerravine {

MountWatcher::MountWatcher(QObject* parent) : MountWatcher(QStringLiteral("/proc/self/mountinfo"), parent) {}

MountWatcher::MountWatcher(const QString& path, QObject* parent) : QObject(parent) {
    const QByteArray encoded = QFile::encodeName(path);
    fd_ = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MountWatcher::onActivated);
}

MountWatcher::~MountWatcher() {
    delete notifier_;  // before the descriptor it watches is closed
    if (fd_ >= 0) ::close(fd_);
}

void MountWatcher::onActivated() {
    // The poll that reported the change has consumed it; reading the table would not be
    // needed to re-arm, but rewinding keeps the descriptor in a defined state.
    ::lseek(fd_, 0, SEEK_SET);
    Q_EMIT mountsChanged();
}

}  // namespace kerravine
