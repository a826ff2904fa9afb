/*
 * Builds the program's objects on first demand and joins them by plain pointers and callbacks.
 * showMainWindow() gets the model first, because that call also creates the photo viewers, then
 * fills a MainWindowServices bundle and the film editors before it constructs the window from
 * them. The window's signals lead back into the lifecycle, so close and quit requests end in the
 * same requestQuit(). Since the services are lent as raw pointers or captured through `this`, the
 * destructor takes the borrowers down before what they borrow.
 */
#include "ui/app/KerravineApp.h"

#include "film/editor/EngineFilmRenderer.h"
#include "film/editor/FilmEditStoreActor.h"
#include "film/engine/FilmRenderEngine.h"
#include "library/LibraryModel.h"
#include "library/io/ThumbnailStore.h"
#include "ui/app/X11CloseRequests.h"
#include "ui/film/FilmEditorController.h"
#include "ui/kit/FileRevealer.h"
#include "ui/kit/Theme.h"
#include "ui/main/DevicePolling.h"
#include "ui/main/MainWindow.h"
#include "ui/main/ModelDeviceSource.h"
#include "ui/main/ThumbnailSource.h"
#include "ui/main/WindowServices.h"
#include "ui/review/CompareView.h"
#include "ui/review/FullscreenPhotoController.h"
#include "ui/review/PhotoDetailsController.h"
#include "ui/review/PhotoViewers.h"

#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace kerravine {

// The labels are fixed at 430 - 60 = 370 pixels, which with the 30 pixel margin on both sides
// makes the dialog 430 wide. SetFixedSize then derives the height from the wrapped text, so a
// longer note needs no new size.
AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Settings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(15);
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* name = new QLabel(QStringLiteral("Kerravine"));
    name->setFont(theme::font(theme::TextStyle::title, QFont::Bold));
    auto* version = new QLabel(QStringLiteral("Preview 0.10.2"));
    auto* note = new QLabel(QStringLiteral("Library saved locally. Organize copies files; originals stay in place."));
    note->setWordWrap(true);
    theme::setSecondary(note);
    for (QLabel* l : {name, version, note}) {
        l->setFixedWidth(430 - 60);
        column->addWidget(l);
    }
}

// Stores the path and builds nothing else; the session location is first used when model() or
// buildFilmEditors() runs.
KerravineApp::KerravineApp(std::filesystem::path sessionLocation, QObject* parent)
    : QObject(parent), sessionLocation_(std::move(sessionLocation)) {}

KerravineApp::~KerravineApp() {
    // The filter's callback reads window_, so it goes before the window it asks.
    closeRequests_.reset();
    // The viewers read the model and the services below; they go first.
    FullscreenPhotoController::shared()->discard();
    PhotoDetailsController::shared()->discard();
    window_.reset();
    // Each open editor queues its last save; the store finishes its queue before it goes.
    filmEditors_.reset();
    filmEdits_.reset();
    // viewers_ must still be alive here, because the model holds a plain pointer to it as its
    // handoff. It is destroyed with the remaining members after this body.
    model_.reset();
}

// Creates the model once and returns the same one afterwards. The viewers are made in the same
// step, so code that needs viewers_ has to call this first.
LibraryModel& KerravineApp::model() {
    if (!model_) {
        LibraryModelOptions options;
        // A changed availability clears the cached thumbnails before they are asked for again.
        options.thumbnails = &ThumbnailStore::shared();
        // Read just this once: a save problem set after the model exists does not reach it.
        options.saveProblem = saveProblem_;
        model_ = std::make_unique<LibraryModel>(sessionLocation_, std::nullopt, options);
        viewers_ = std::make_unique<PhotoViewers>();
        model_->setViewerHandoff(viewers_.get());
    }
    return *model_;
}

// The first call builds everything; later calls skip to show() and raise() on the same window.
void KerravineApp::showMainWindow() {
    if (!window_) {
        LibraryModel& m = model();
        thumbnails_ = std::make_unique<StoreThumbnailSource>(ThumbnailStore::shared());
        revealer_ = std::make_unique<FileRevealer>();
        // The viewers borrow both pointers, so thumbnails_ and revealer_ are created just above
        // and not replaced later.
        viewers_->setServices({thumbnails_.get(), revealer_.get()});
        devices_ = std::make_unique<ModelDeviceSource>(m);
        MainWindowServices services;
        services.thumbnails = thumbnails_.get();
        services.devices = devices_.get();
        services.events = SystemEvents::standard(this);
        services.scheduler = &scheduler_;
        services.revealer = revealer_.get();
        services.compareSheet = compareSheetFactory(m);
        // Has to run before the window can call services.film, whose callback dereferences
        // filmEditors_ without a check.
        buildFilmEditors(m);
        services.film = [this](const Photo& photo) { filmEditors_->show(photo); };
        services.archiveSheet = [this](QWidget* parent, const PhotoList& photos) -> QDialog* {
            // Works on a copy, so archiveOptions_ stays as it was set and each new sheet starts
            // from the same options, with the application's revealer and lifecycle put over them.
            ArchiveViewOptions options = archiveOptions_;
            options.revealer = revealer_.get();
            options.lifecycle = &lifecycle_;
            return new ArchiveView(photos, std::move(options), parent);
        };
        window_ = std::make_unique<MainWindow>(m, std::move(services));
        // Connected before show() below, so the first showing already hands the model to the
        // lifecycle.
        connect(window_.get(), &MainWindow::shown, this, [this] { lifecycle_.setModel(model_.get()); });
        connect(window_.get(), &MainWindow::closeRequested, this, [this] { lifecycle_.requestQuit(); });
        connect(window_.get(), &MainWindow::quitRequested, this, [this] { lifecycle_.requestQuit(); });
        connect(window_.get(), &MainWindow::settingsRequested, this, &KerravineApp::showAbout);
        // The interface is null when Qt runs on another platform than X11, such as Wayland; then
        // no filter is installed and closeRequests_ stays empty.
        if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
            closeRequests_ = std::make_unique<X11CloseRequests>(x11->connection(), [this](uint32_t id) {
                return window_ && window_->takeBlockedClose(WId(id));
            });
            qApp->installNativeEventFilter(closeRequests_.get());
        }
    }
    window_->show();
    window_->raise();
}

void KerravineApp::buildFilmEditors(LibraryModel& m) {
    // The store and the renderer come first because the controller is constructed with references
    // to both.
    filmEdits_ = std::make_unique<FilmEditStoreActor>(FilmEditStore::locationBeside(sessionLocation_));
    filmRenderer_ = std::make_unique<EngineFilmRenderer>(FilmRenderEngine::shared());
    filmEditors_ = std::make_unique<FilmEditorController>(*filmEdits_, *filmRenderer_, scheduler_, revealer_.get());
    // A renamed photo keeps its adjustments: the entry moves, then its editor (which knows only
    // the old path) closes with its last save under the new one, in that order on the store.
    connect(&m, &LibraryModel::photoRenamed, this, [this](const Photo& from, const Photo& to) {
        filmEdits_->move(from.url, to.url);
        filmEditors_->photoRenamed(from.url, to.url);
    });
    // Quitting closes the editors (each queues its last save) and waits a bounded time for them.
    lifecycle_.addQuitStep([this] {
        // The order matters: closing first puts the last saves in the queue, so the wait of at
        // most 2000 ms covers them too.
        filmEditors_->closeAll();
        filmEdits_->waitForPendingWork(kFilmEditsQuitWaitMsecs);
    });
}

void KerravineApp::showAbout() {
    // The dialog deletes itself on close and the QPointer then turns null, so the next call builds
    // a new one. While it is open, a further call brings the same dialog to the front.
    if (!about_) {
        about_ = new AboutDialog;
        about_->setAttribute(Qt::WA_DeleteOnClose);
    }
    about_->show();
    about_->raise();
    about_->activateWindow();
}

}  // namespace kerravine
