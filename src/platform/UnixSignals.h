// UnixSignals: SIGTERM, SIGINT and SIGHUP routed into the event loop through a self-pipe,
// so a logout or `kill` quits through the same path as Ctrl+Q. Create one, on the GUI thread.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace kerravine {

class UnixSignals : public QObject {
    Q_OBJECT

public:
    explicit UnixSignals(QObject* parent = nullptr);
    ~UnixSignals() override;

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kerravine
