#include "library/KerravineLifecycle.h"

#include "library/LibraryModel.h"
#include "library/PerformanceDiagnostics.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>

#include <utility>

namespace kerravine {

KerravineLifecycle::KerravineLifecycle(QObject* parent) : QObject(parent) {
    // Not quit(): in Qt 6 it first asks every window to close, and the main window refuses
    // closing (it routes the close here), which would cancel the quit.
    quit_ = [] { QCoreApplication::exit(0); };
}

void KerravineLifecycle::setModel(LibraryModel* model) { model_ = model; }

LibraryModel* KerravineLifecycle::model() const { return static_cast<LibraryModel*>(model_.data()); }

void KerravineLifecycle::applicationDidFinishLaunching() {
    PerformanceDiagnostics::startIfRequested();
}

void KerravineLifecycle::holdQuitFor(const TaskPtr& task) {
    std::erase_if(held_, [](const std::weak_ptr<TaskHandle>& w) {
        const TaskPtr t = w.lock();
        return !t || t->done();
    });
    held_.push_back(task);
}

void KerravineLifecycle::requestQuit(QuitReason reason) {
    if (quitting_) return;
    std::vector<TaskPtr> running;
    for (const std::weak_ptr<TaskHandle>& w : held_)
        if (TaskPtr t = w.lock(); t && !t->done()) running.push_back(std::move(t));
    held_.clear();
    if (running.empty()) {
        flushAndQuit(reason);
        return;
    }
    quitting_ = true;
    // Work that never reaches its safe point (a read stuck on a dead drive) must not keep
    // the application from quitting.
    QPointer<KerravineLifecycle> self(this);
    auto left = std::make_shared<size_t>(running.size());
    auto fired = std::make_shared<bool>(false);
    auto go = [self, reason, fired] {
        if (*fired || !self) return;
        *fired = true;
        self->quitting_ = false;
        self->flushAndQuit(reason);
    };
    for (const TaskPtr& t : running) {
        t->cancel();
        t->whenDone([left, go] {
            if (--*left == 0) go();
        });
    }
    QTimer::singleShot(holdWaitMs_, this, go);
}

void KerravineLifecycle::flushAndQuit(QuitReason reason) {
    if (!model_) {
        finish();
        return;
    }
    quitting_ = true;
    Q_EMIT flushStarted();
    // A folder scan or similarity run in flight is stopped; its partial result is dropped.
    LibraryModel* m = model();
    m->cancelBackgroundWork();
    m->setStatus(QStringLiteral("Saving…"));
    QPointer<KerravineLifecycle> self(this);
    m->flushSession([self, reason](std::optional<QString> error) {
        if (!self) return;
        if (error && reason == QuitReason::interactive && self->saveFailed_) {
            if (!self->saveFailed_(*error)) {
                self->quitting_ = false;
                if (LibraryModel* lm = self->model()) lm->setStatus(QStringLiteral("Could not save library: ") + *error);
                return;
            }
        }
        self->finish();
    });
}

void KerravineLifecycle::finish() {
    quitting_ = true;
    for (auto& step : std::exchange(quitSteps_, {})) step();
    if (quit_) quit_();
}

}  // namespace kerravine
