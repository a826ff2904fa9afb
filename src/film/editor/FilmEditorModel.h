// FilmEditorModel: the state and behaviour of one film editor window.
//
//   FilmEditorModel model(photo, store, engine, scheduler);
//   model.start();                 // loads the saved adjustments, then renders a preview
//   model.setSettings(s);          // debounced 150 ms: check the file, save, render, check again
//   model.close();                 // cancels everything; one last save when there are changes
//
// GUI thread only. The view reads the getters and answers changed() by syncing everything.
// Work goes to the store and the engine (their replies come back on the GUI thread); results
// of superseded requests are dropped by revision, cancellation and the closed flag. Worker
// replies hold the model weakly, and the close-time save holds no model at all.
#pragma once

#include "film/editor/FilmEditService.h"
#include "records/Photo.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

namespace kerravine {

class Scheduler;

class FilmEditorModel : public QObject {
    Q_OBJECT

public:
    static constexpr int kDebounceMsecs = 150;

    FilmEditorModel(Photo photo, FilmEditService& store, FilmRenderService& engine, Scheduler& scheduler,
                    QObject* parent = nullptr);
    ~FilmEditorModel() override;

    const Photo& photo() const { return photo_; }
    const FilmSettings& settings() const { return settings_; }
    const std::optional<FilmEditorPreview>& preview() const { return preview_; }
    bool isRendering() const { return isRendering_; }
    bool isExporting() const { return isExporting_; }
    bool loaded() const { return loaded_; }
    bool sourceChanged() const { return sourceChanged_; }
    bool showsOriginal() const { return showsOriginal_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<std::filesystem::path>& exportedURL() const { return exportedURL_; }
    bool isClosed() const { return closed_; }
    uint64_t revision() const { return revision_; }

    // What the view writes.
    void setSettings(const FilmSettings& settings);
    void setShowsOriginal(bool shows);
    void setErrorMessage(std::optional<QString> message);

    // The window's save panel; without one, export() does nothing. Not owned.
    void setExportPicker(ExportDestinationPicker* picker) { picker_ = picker; }

    void start();
    void reset();
    void reload();
    void exportPhoto();
    // `renamedTo`: the photo's file was renamed (same file version); the last save goes there.
    void close(std::optional<FileUrl> renamedTo = std::nullopt);

    // "IMG_0042.CR3" -> "IMG_0042-film.tif"; only the last extension goes.
    static QString exportName(const FileUrl& photo);

    // Film opens camera RAW files only.
    static bool opens(const Photo& photo);
    // Whether Film may be offered for `photo` now: a RAW file the library can read, while the
    // library is not busy. The main window's button and the grid's cards ask the same.
    static bool mayOpen(const Photo& photo, bool readable, bool libraryBusy) {
        return !libraryBusy && readable && opens(photo);
    }

Q_SIGNALS:
    void changed();

private:
    struct Request {
        uint64_t revision = 0;
        FilmSettings settings;   // clamped
        FingerprintStamp stamp;  // the loaded one
        bool persist = false;
        TaskPtr task;
    };

    void loadFinished(const TaskPtr& task, Outcome<FilmEditSnapshot> outcome);
    void requestPreview(bool persist);
    void cancelPreview();
    bool stale(const Request& r) const;
    void runPreview(const Request& r);
    void previewValidated(const Request& r, std::exception_ptr error);
    void previewSaved(const Request& r, std::exception_ptr error);
    void previewRender(const Request& r);
    void previewRendered(const Request& r, Outcome<FilmEditorPreview> outcome);
    void previewChecked(const Request& r, std::shared_ptr<FilmEditorPreview> preview, std::exception_ptr error);
    void previewFailed(const Request& r, std::exception_ptr error);

    void writeExport(const std::filesystem::path& destination);
    void exportSaved(const Request& r, const std::filesystem::path& destination, std::exception_ptr error);
    void exportRender(const Request& r, const std::filesystem::path& destination);
    void exportDone(const Request& r, const std::filesystem::path& destination, std::exception_ptr error);
    void exportFailed(const Request& r, std::exception_ptr error);
    void applyRePreviewRule(const FilmSettings& exported);

    void show(std::exception_ptr error);

    Photo photo_;
    FilmEditService& store_;
    FilmRenderService& engine_;
    Scheduler& scheduler_;
    ExportDestinationPicker* picker_ = nullptr;

    FilmSettings settings_;
    std::optional<FilmEditorPreview> preview_;
    bool isRendering_ = true;
    bool isExporting_ = false;
    bool loaded_ = false;
    bool sourceChanged_ = false;
    bool showsOriginal_ = false;
    std::optional<QString> errorMessage_;
    std::optional<std::filesystem::path> exportedURL_;

    TaskPtr loadTask_;
    TaskPtr previewTask_;
    TaskPtr exportTask_;
    uint64_t debounceId_ = 0;
    bool pickerOpen_ = false;
    std::optional<FilmSettings> previewSettings_;
    std::optional<FingerprintStamp> sourceStamp_;
    bool canPersist_ = true;
    bool dirty_ = false;
    uint64_t revision_ = 0;
    bool closed_ = false;
};

}  // namespace kerravine
