// The small window-side services the model and the main window call: the folder chooser,
// and what the main window's buttons may open.
#pragma once

#include "library/LibraryModel.h"
#include "ui/kit/SheetPresenter.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QDialog;
class QMessageBox;

namespace kerravine {

class DeviceSource;
class FileRevealer;
class Scheduler;
class SystemEvents;
class ThumbnailSource;

// A modal QFileDialog that picks one folder, titled and confirmed "Add Folder".
class DialogFolderChooser : public FolderChooser {
public:
    explicit DialogFolderChooser(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    std::optional<FileUrl> chooseFolder(const std::optional<FileUrl>& startingAt) override;

private:
    QPointer<QWidget> parent_;
};

// A failure told over the window that asked for it: a window-modal warning titled like
// `window`'s window, with "OK"; it deletes itself when closed.
QMessageBox* openAlert(QWidget* window, const QString& text);

struct MainWindowServices {
    ThumbnailSource* thumbnails = nullptr;
    DeviceSource* devices = nullptr;  // required
    SystemEvents* events = nullptr;
    Scheduler* scheduler = nullptr;   // required: the poll timer
    FileRevealer* revealer = nullptr;
    int pollIntervalMs = 30'000;
    SheetFactory compareSheet;  // none: "Compare" stays disabled
    SheetFactory archiveSheet;  // none: "Import" stays disabled
    std::function<void(const Photo&)> film;  // none: "Film" stays disabled
};

}  // namespace kerravine
