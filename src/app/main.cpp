// Kerravine's entry: builds the objects and connects them.
#include "library/KerravineLifecycle.h"
#include "library/LibraryLock.h"
#include "library/LibraryModel.h"
#include "library/SessionStore.h"
#include "platform/Background.h"
#include "platform/MemoryRelease.h"
#include "platform/RunningWorkers.h"
#include "platform/UnixSignals.h"
#include "platform/image/ImageSource.h"
#include "similarity/visual/FeaturePrintModel.h"
#include "ui/app/KerravineApp.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>
#include <unistd.h>

using kerravine::KerravineLifecycle;

int main(int argc, char** argv) {
    kerravine::MemoryRelease::configureAllocator();
    kerravine::image::initializeLibraries();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    // QApplication set the user's LC_ALL; decoders parse numbers the C way.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Kerravine"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kerravine"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The window's close button quits through the flush, not through the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);

    // Visual similarity needs the feature print's data; without it the rest still works.
    if (const QString problem = kerravine::featurePrintModelProblem(); !problem.isEmpty())
        QMessageBox::warning(nullptr, QStringLiteral("Kerravine"),
                             problem + QStringLiteral(" Visual Similarity is not available."));

    const auto location = kerravine::SessionStore::location();
    if (!location) {
        QMessageBox::critical(nullptr, QStringLiteral("Kerravine"),
                              QStringLiteral("Kerravine cannot start: no folder for the library."));
        return 1;
    }
    kerravine::LibraryLock lock(*location);
    const kerravine::LibraryAccess access = kerravine::openLibraryFolder(*location, lock);
    if (access.outcome == kerravine::LibraryLock::Outcome::heldElsewhere) {
        QMessageBox::information(nullptr, QStringLiteral("Kerravine"), QStringLiteral("Kerravine is already running."));
        return 1;
    }

    int code = 0;
    {
        kerravine::KerravineApp kerravine(*location);
        if (access.outcome == kerravine::LibraryLock::Outcome::unwritable) kerravine.setSaveProblem(access.problem);
        KerravineLifecycle& lifecycle = kerravine.lifecycle();
        lifecycle.setSaveFailedHandler([&kerravine](const QString& description) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Kerravine"),
                            QStringLiteral("Could not save library: ") + description, QMessageBox::NoButton,
                            kerravine.mainWindow());
            QPushButton* quit = box.addButton(QStringLiteral("Quit Without Saving"), QMessageBox::DestructiveRole);
            box.addButton(QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Cancel);
            box.exec();
            return box.clickedButton() == quit;
        });
        kerravine::UnixSignals signals;
        QObject::connect(&signals, &kerravine::UnixSignals::quitRequested, &lifecycle,
                         [&lifecycle] { lifecycle.requestQuit(KerravineLifecycle::QuitReason::signal); });
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &lifecycle, [&lifecycle](QSessionManager&) {
            // Logout: the session manager waits for this handler, so flush before returning.
            QEventLoop wait;
            bool done = false;
            lifecycle.setQuitFunction([&wait, &done] {
                done = true;
                wait.quit();
                QCoreApplication::exit(0);
            });
            lifecycle.requestQuit(KerravineLifecycle::QuitReason::logout);
            if (!done) wait.exec();
            lifecycle.setQuitFunction([] { QCoreApplication::exit(0); });
        });
        lifecycle.applicationDidFinishLaunching();
        kerravine.showMainWindow();
        code = app.exec();
    }
    // Every worker stopped and joined, the pools drained, while the application object is still
    // there to take (and drop) their last deliveries.
    const kerravine::QuitReport stopped = kerravine::stopRunningWork(std::chrono::milliseconds(3000));
    if (!stopped.clean()) {
        // Threads stuck in uninterruptible I/O: the library is already written.
        std::string names;
        for (const std::string& name : stopped.stuck) names += (names.empty() ? "" : ", ") + name;
        std::fprintf(stderr, "kerravine: quitting with work still running: %s\n", names.c_str());
        std::fflush(nullptr);
        _exit(code);
    }
    return code;
}
