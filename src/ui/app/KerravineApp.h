// KerravineApp: the application's long-lived objects and the one main window.
//
//   KerravineApp app(sessionLocation);
//   app.showMainWindow();   // builds the model on first use, hands it to the lifecycle
//
// Owns the quit path (KerravineLifecycle) and the one LibraryModel, created the first time
// window content needs it. Every quit trigger goes through the lifecycle, which flushes the
// library first: Ctrl+Q in any window, the menu's Quit, the main window's close button (also
// while a sheet blocks the window: under X11 the window manager's request is heard before
// Qt drops it). Destruction order: window, then model. GUI thread only.
#pragma once

#include "library/KerravineLifecycle.h"
#include "platform/Scheduler.h"
#include "ui/archive/ArchiveView.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <optional>

namespace kerravine {

class DeviceSource;
class EngineFilmRenderer;
class FilmEditStoreActor;
class FilmEditorController;
class FileRevealer;
class LibraryModel;
class MainWindow;
class PhotoViewers;
class SystemEvents;
class ThumbnailSource;
class X11CloseRequests;

// "Kerravine", the version and what the library does with files.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

class KerravineApp : public QObject {
    Q_OBJECT
public:
    explicit KerravineApp(std::filesystem::path sessionLocation, QObject* parent = nullptr);
    ~KerravineApp() override;

    KerravineLifecycle& lifecycle() { return lifecycle_; }
    LibraryModel& model();
    bool hasModel() const { return bool(model_); }
    MainWindow* mainWindow() const { return window_.get(); }

    void showMainWindow();
    FilmEditorController* filmEditors() const { return filmEditors_.get(); }
    void showAbout();
    // Set before the model exists: the library cannot be written (and is not locked), why.
    void setSaveProblem(const QString& problem) { saveProblem_ = problem; }
    // For tests, before the window exists: the import sheet's folder chooser and file
    // operations (its revealer and lifecycle are always the application's).
    void setArchiveOptions(ArchiveViewOptions options) { archiveOptions_ = std::move(options); }

    static constexpr int kFilmEditsQuitWaitMsecs = 2000;

private:
    void buildFilmEditors(LibraryModel& m);

    std::filesystem::path sessionLocation_;
    KerravineLifecycle lifecycle_;
    QtScheduler scheduler_;
    std::unique_ptr<LibraryModel> model_;
    std::unique_ptr<PhotoViewers> viewers_;
    std::unique_ptr<ThumbnailSource> thumbnails_;
    std::unique_ptr<FileRevealer> revealer_;
    std::unique_ptr<DeviceSource> devices_;
    // The film adjustments lie beside the library, under its lock.
    std::unique_ptr<FilmEditStoreActor> filmEdits_;
    std::unique_ptr<EngineFilmRenderer> filmRenderer_;
    std::unique_ptr<FilmEditorController> filmEditors_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<X11CloseRequests> closeRequests_;
    ArchiveViewOptions archiveOptions_;
    QPointer<AboutDialog> about_;
    std::optional<QString> saveProblem_;
};

}  // namespace kerravine
