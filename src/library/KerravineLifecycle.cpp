#include "library/KerravineLifecycle.h"

#include "library/LibraryModel.h"

#include <QCoreApplication>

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
    // The performance log is started here once it exists.
}

void KerravineLifecycle::requestQuit(QuitReason reason) {
    if (quitting_) return;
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
