// Kerravine's entry: builds the objects and connects them.
#include "library/KerravineLifecycle.h"
#include "library/LibraryLock.h"
#include "library/LibraryModel.h"
#include "library/SessionStore.h"
#include "platform/Background.h"
#include "platform/UnixSignals.h"

#include <QCoreApplication>
#include <QLocale>

#include <clocale>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kerravine"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    std::setlocale(LC_NUMERIC, "C");

    const auto location = kerravine::SessionStore::location();
    if (!location) {
        std::fprintf(stderr, "Kerravine cannot start: no folder for the library (set HOME, or give "
                             "KERRAVINE_TEST_SESSION a file path).\n");
        return 1;
    }
    kerravine::LibraryLock lock(*location);
    if (!lock.acquire()) {
        std::fprintf(stderr, "Kerravine is already running with this library.\n");
        return 1;
    }
    std::fprintf(stderr, "Kerravine: the main window is not built yet; the library core loads %s and exits.\n",
                 location->c_str());
    kerravine::LibraryModel model(*location, std::nullopt);
    kerravine::KerravineLifecycle lifecycle;
    lifecycle.setModel(&model);
    kerravine::UnixSignals signals;
    QObject::connect(&signals, &kerravine::UnixSignals::quitRequested, &lifecycle,
                     [&] { lifecycle.requestQuit(kerravine::KerravineLifecycle::QuitReason::signal); });
    QObject::connect(&model, &kerravine::LibraryModel::busyChanged, &lifecycle, [&] {
        if (!model.busy()) {
            std::fprintf(stderr, "%s\n", model.status().toUtf8().constData());
            lifecycle.requestQuit(kerravine::KerravineLifecycle::QuitReason::signal);
        }
    });
    const int code = app.exec();
    if (!kerravine::pools::waitForAll(3000)) {
        // Threads stuck in uninterruptible I/O: the library is already written.
        std::fflush(nullptr);
        _exit(code);
    }
    return code;
}
