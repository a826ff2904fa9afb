// KerravineLifecycle: the one way the application quits.
//
// Ctrl+Q, closing the main window, SIGTERM/SIGINT/SIGHUP and logout all call requestQuit():
// held work (an import copying files) is asked to stop at its next safe point and waited
// for, bounded; then the library is flushed (bounded waits), background work is stopped,
// and the event loop ends. Without a model (no window was ever shown) the application quits at once.
// Holds the model weakly; GUI thread only.
#pragma once

#include "platform/Background.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

namespace kerravine {

class LibraryModel;

class KerravineLifecycle : public QObject {
    Q_OBJECT

public:
    enum class QuitReason { interactive, signal, logout };

    // Asked after an interactive quit whose final write failed: true quits anyway.
    using SaveFailedHandler = std::function<bool(const QString& description)>;

    explicit KerravineLifecycle(QObject* parent = nullptr);

    void setModel(LibraryModel* model);
    LibraryModel* model() const;
    void setSaveFailedHandler(SaveFailedHandler handler) { saveFailed_ = std::move(handler); }
    // What ends the process once the flush is done; default QCoreApplication::exit(0).
    void setQuitFunction(std::function<void()> quit) { quit_ = std::move(quit); }

    // Runs once, after the library flush and just before the event loop ends, in the order
    // added (the film editors close and their adjustments are written here, bounded).
    void addQuitStep(std::function<void()> step) { quitSteps_.push_back(std::move(step)); }

    // Starts the performance log when KERRAVINE_PERF_OUTPUT is set.
    void applicationDidFinishLaunching();

    // Work that must reach a safe point before the process ends: a quit cancels `task` and
    // waits until it is done, at most the hold wait (default 10 s) for all such work.
    void holdQuitFor(const TaskPtr& task);
    void setHoldWaitMs(int ms) { holdWaitMs_ = ms; }

    void requestQuit(QuitReason reason = QuitReason::interactive);
    bool quitting() const { return quitting_; }

Q_SIGNALS:
    void flushStarted();

private:
    void finish();
    void flushAndQuit(QuitReason reason);

    std::vector<std::weak_ptr<TaskHandle>> held_;
    int holdWaitMs_ = 10'000;
    QPointer<QObject> model_;  // a LibraryModel
    SaveFailedHandler saveFailed_;
    std::function<void()> quit_;
    std::vector<std::function<void()>> quitSteps_;
    bool quitting_ = false;
};

}  // namespace kerravine
