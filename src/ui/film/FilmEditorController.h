// FilmEditorController: opens and tracks the film editor windows, one per photo file.
//
//   FilmEditorController editors(store, engine, scheduler, &revealer);
//   editors.show(photo);       // RAW only; an open window of the same file comes forward
//   editors.closeAll();        // at quit: every model closes and queues its last save
//
// Windows are keyed by the photo's canonical path (the adjustments store's key), so a link
// and its target share a window. A closing window is forgotten and its model closed; both are
// deleted later, the window first. The windows' export panels share one memory of the
// folder chosen last. GUI thread only.
#pragma once

#include "records/Photo.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kerravine {

class ExportFolders;
class FileRevealer;
class FilmEditService;
class FilmEditorModel;
class FilmEditorWindow;
class FilmRenderService;
class Scheduler;

class FilmEditorController : public QObject {
    Q_OBJECT
public:
    FilmEditorController(FilmEditService& store, FilmRenderService& engine, Scheduler& scheduler,
                         FileRevealer* revealer, QObject* parent = nullptr);
    ~FilmEditorController() override;

    void show(const Photo& photo);
    // Closes the editor of this file, if one is open.
    void closeEditor(const FileUrl& photo);
    // The file was renamed: its editor, which knows only the old path, closes and makes its
    // last save under the new one.
    void photoRenamed(const FileUrl& from, const FileUrl& to);
    void closeAll();

    size_t editorCount() const { return editors_.size(); }
    FilmEditorWindow* windowFor(const FileUrl& photo) const;

private:
    struct Editor {
        FilmEditorWindow* window;
        FilmEditorModel* model;
    };
    static std::string keyOf(const FileUrl& photo);
    void windowClosing(FilmEditorWindow* window);
    void forget(std::map<std::string, Editor>::iterator it, std::optional<FileUrl> renamedTo);

    FilmEditService& store_;
    FilmRenderService& engine_;
    Scheduler& scheduler_;
    FileRevealer* revealer_;
    std::shared_ptr<ExportFolders> exportFolders_;
    std::map<std::string, Editor> editors_;
};

}  // namespace kerravine
