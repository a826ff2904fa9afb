// FilmEditorWindow: one film editor window ("Film", 1100 × 760, at least 900 × 640) around its
// FilmEditorView, with the export save panel. Not deleted on close: its controller owns it
// and hears aboutToClose.
#pragma once

#include "film/editor/FilmEditService.h"

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>

namespace kerravine {

class FileRevealer;
class FilmEditorModel;
class FilmEditorView;

// Where the export panels of all editor windows open: the folder chosen last, while it
// still exists; otherwise the photo's own folder.
class ExportFolders {
public:
    std::optional<std::filesystem::path> startFor(const std::filesystem::path& photo) const;
    void chose(const std::filesystem::path& destination) { last_ = destination.parent_path(); }

private:
    std::optional<std::filesystem::path> last_;
};

// The export save panel: a window-modal QFileDialog. A name typed without an extension gets
// ".tif" (portal dialogs may ignore the default suffix); any other extension is left for
// the engine to refuse, so "Print.png" never becomes "Print.png.tif".
class FileDialogExportPicker : public ExportDestinationPicker {
public:
    // `photo`: the photo being edited; `folders`, shared by the windows (none: its own).
    explicit FileDialogExportPicker(QWidget* window, std::filesystem::path photo = {},
                                    std::shared_ptr<ExportFolders> folders = nullptr)
        : window_(window),
          photo_(std::move(photo)),
          folders_(folders ? std::move(folders) : std::make_shared<ExportFolders>()) {}
    ~FileDialogExportPicker() override;
    void open(const QString& suggestedName, std::function<void(std::optional<std::filesystem::path>)> done) override;
    void cancel() override;
    QFileDialog* dialog() const { return dialog_; }
    static std::filesystem::path withTiffSuffix(const QString& chosen);

private:
    QWidget* window_;
    std::filesystem::path photo_;
    std::shared_ptr<ExportFolders> folders_;
    QPointer<QFileDialog> dialog_;
};

class FilmEditorWindow : public QWidget {
    Q_OBJECT
public:
    FilmEditorWindow(FilmEditorModel& model, FileRevealer* revealer,
                     std::shared_ptr<ExportFolders> folders = nullptr, QWidget* parent = nullptr);
    ~FilmEditorWindow() override;

    FilmEditorView* view() const { return view_; }
    FilmEditorModel& model() const { return model_; }
    FileDialogExportPicker* exportPicker() const { return picker_.get(); }
    void centerOnScreen();

Q_SIGNALS:
    void aboutToClose(FilmEditorWindow* window);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    FilmEditorModel& model_;
    FilmEditorView* view_ = nullptr;
    std::unique_ptr<FileDialogExportPicker> picker_;
};

}  // namespace kerravine
