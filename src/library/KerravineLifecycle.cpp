#include "library/KerravineLifecycle.h"

#include "library/LibraryModel.h"

#include <QCoreApplication>

namespace kerravine {

KerravineLifecycle::KerravineLifecycle(QObject* parent) : QObject(parent) {
    quit_ = [] { QCoreApplication::quit(); };
}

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
    model_->cancelBackgroundWork();
    model_->setStatus(QStringLiteral("Saving…"));
    QPointer<KerravineLifecycle> self(this);
    model_->flushSession([self, reason](std::optional<QString> error) {
        if (!self) return;
        if (error && reason == QuitReason::interactive && self->saveFailed_) {
            if (!self->saveFailed_(*error)) {
                self->quitting_ = false;
                if (self->model_) self->model_->setStatus(QStringLiteral("Could not save library: ") + *error);
                return;
            }
        }
        self->finish();
    });
}

void KerravineLifecycle::finish() {
    quitting_ = true;
    if (quit_) quit_();
}

}  // namespace kerravine
