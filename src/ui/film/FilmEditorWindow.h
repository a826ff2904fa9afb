// FilmEditorWindow: one film editor window ("Film", 1100 × 760, at least 900 × 640) around its
// FilmEditorView, with the export save panel. Not deleted on close: its controller owns it
// and hears aboutToClose.
#pragma once

#include "film/editor/FilmEditService.h"

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace kerravine {

class FileRevealer;
class FilmEditorModel;
class FilmEditorView;

// The export save panel: a window-modal QFileDialog. A name typed without ".tif"/".tiff" gets
// ".tif" (portal dialogs may ignore the default suffix).
class FileDialogExportPicker : public ExportDestinationPicker {
public:
    explicit FileDialogExportPicker(QWidget* window) : window_(window) {}
    ~FileDialogExportPicker() override;
    void open(const QString& suggestedName, std::function<void(std::optional<std::filesystem::path>)> done) override;
    void cancel() override;
    QFileDialog* dialog() const { return dialog_; }
    static std::filesystem::path withTiffSuffix(const QString& chosen);

private:
    QWidget* window_;
    QPointer<QFileDialog> dialog_;
};

class FilmEditorWindow : public QWidget {
    Q_OBJECT
public:
    FilmEditorWindow(FilmEditorModel& model, FileRevealer* revealer, QWidget* parent = nullptr);
    ~FilmEditorWindow() override;

    FilmEditorView* view() const { return view_; }
    FilmEditorModel& model() const { return model_; }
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
