#include "ui/film/FilmEditorController.h"

#include "film/editor/FilmEditStore.h"
#include "film/editor/FilmEditorModel.h"
#include "ui/film/FilmEditorWindow.h"

namespace kerravine {

FilmEditorController::FilmEditorController(FilmEditService& store, FilmRenderService& engine, Scheduler& scheduler,
                                           FileRevealer* revealer, QObject* parent)
    : QObject(parent),
      store_(store),
      engine_(engine),
      scheduler_(scheduler),
      revealer_(revealer),
      exportFolders_(std::make_shared<ExportFolders>()) {}

FilmEditorController::~FilmEditorController() {
    closeAll();
}

std::string FilmEditorController::keyOf(const FileUrl& photo) {
    return FilmEditStore::canonicalPath(photo.fsPath()).native();
}

FilmEditorWindow* FilmEditorController::windowFor(const FileUrl& photo) const {
    auto it = editors_.find(keyOf(photo));
    return it == editors_.end() ? nullptr : it->second.window;
}

void FilmEditorController::show(const Photo& photo) {
    if (!FilmEditorModel::opens(photo)) return;
    const std::string key = keyOf(photo.url);
    if (auto it = editors_.find(key); it != editors_.end()) {
        // Best effort on Wayland, where a client cannot raise itself.
        it->second.window->show();
        it->second.window->raise();
        it->second.window->activateWindow();
        return;
    }
    auto* model = new FilmEditorModel(photo, store_, engine_, scheduler_);
    auto* window = new FilmEditorWindow(*model, revealer_, exportFolders_);
    connect(window, &FilmEditorWindow::aboutToClose, this, &FilmEditorController::windowClosing);
    // The view reads the model until the window is gone.
    connect(window, &QObject::destroyed, model, &QObject::deleteLater);
    editors_.emplace(key, Editor{window, model});
    window->centerOnScreen();
    window->show();
    window->raise();
    window->activateWindow();
    model->start();
}

void FilmEditorController::windowClosing(FilmEditorWindow* window) {
    auto it = std::find_if(editors_.begin(), editors_.end(), [window](const auto& e) { return e.second.window == window; });
    if (it == editors_.end()) return;
    forget(it, std::nullopt);
}

void FilmEditorController::forget(std::map<std::string, Editor>::iterator it, std::optional<FileUrl> renamedTo) {
    const Editor editor = it->second;
    editors_.erase(it);
    editor.model->close(std::move(renamedTo));
    editor.window->hide();
    editor.window->deleteLater();
}

void FilmEditorController::photoRenamed(const FileUrl& from, const FileUrl& to) {
    if (auto it = editors_.find(keyOf(from)); it != editors_.end()) forget(it, to);
}

void FilmEditorController::closeEditor(const FileUrl& photo) {
    if (FilmEditorWindow* w = windowFor(photo)) w->close();
}

void FilmEditorController::closeAll() {
    while (!editors_.empty()) {
        FilmEditorWindow* w = editors_.begin()->second.window;
        w->close();
        // A window that refused to close must not keep the loop going.
        if (!editors_.empty() && editors_.begin()->second.window == w) windowClosing(w);
    }
}

}  // namespace kerravine
