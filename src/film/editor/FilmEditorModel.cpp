/*
 * Runs the editing of one photo: it loads the saved settings, renders debounced previews, saves
 * changes and exports. A preview or export travels as a Request, with its settings and stamp
 * frozen, through a chain of asynchronous replies from the store and the engine. The revision, the
 * task's cancel flag and closed_ tell later steps whether a result still counts. Until a load
 * succeeds there is no stamp, and so no preview, save or export. Replies hold a QPointer and do
 * nothing once the model is destroyed.
 */
#include "film/editor/FilmEditorModel.h"

#include "film/editor/FilmEditSettings.h"
#include "film/engine/FilmRenderEngine.h"
#include "platform/Errors.h"
#include "platform/Scheduler.h"

#include <QFileInfo>
#include <QPointer>

namespace kerravine {

static bool isSourceChange(std::exception_ptr e) {
    // The type inside an exception_ptr can only be tested by throwing it again; a null pointer
    // falls through to false.
    try {
        if (e) std::rethrow_exception(e);
    } catch (const SourceChangedError&) {
        return true;
    } catch (...) {
    }
    return false;
}

static QString describe(std::exception_ptr e) { return QString::fromStdString(errorDescription(e)); }

FilmEditorModel::FilmEditorModel(Photo photo, FilmEditService& store, FilmRenderService& engine, Scheduler& scheduler,
                                 QObject* parent)
    : QObject(parent), photo_(std::move(photo)), store_(store), engine_(engine), scheduler_(scheduler),
      settings_(defaultEditorSettings()) {}

FilmEditorModel::~FilmEditorModel() {
    if (debounceId_) scheduler_.cancel(debounceId_);
}

QString FilmEditorModel::exportName(const FileUrl& photo) {
    // Only the last suffix is cut: "a.b.dng" gives "a.b-film.tif".
    return QFileInfo(photo.fileName()).completeBaseName() + QStringLiteral("-film.tif");
}

bool FilmEditorModel::opens(const Photo& photo) { return FilmRenderEngine::isRawExtension(photo.url.extensionLower()); }

void FilmEditorModel::setSettings(const FilmSettings& settings) {
    const FilmSettings previous = settings_;
    settings_ = settings;
    if (settings == previous) return;
    // A change made before the load ends is shown but not marked dirty, and loadFinished replaces
    // it with the stored settings. After the load, a change also clears exportedURL_, as that file
    // no longer matches the settings.
    if (loaded_ && !closed_) {
        dirty_ = true;
        exportedURL_.reset();
        requestPreview(true);
    }
    Q_EMIT changed();
}

void FilmEditorModel::setShowsOriginal(bool shows) {
    if (shows == showsOriginal_) return;
    showsOriginal_ = shows;
    Q_EMIT changed();
}

void FilmEditorModel::setErrorMessage(std::optional<QString> message) {
    if (message == errorMessage_) return;
    errorMessage_ = std::move(message);
    Q_EMIT changed();
}

void FilmEditorModel::reset() { setSettings(defaultEditorSettings()); }

// ---- Loading

void FilmEditorModel::start() {
    // loadTask_ stays set after the load ends, so a second call does nothing; reload() clears it
    // to load again.
    if (loadTask_ || closed_) return;
    loadTask_ = std::make_shared<TaskHandle>();
    QPointer<FilmEditorModel> self(this);
    // The reply carries its own task, so the answer to a load that reload() has replaced is known
    // by its cancelled task, not mistaken for the new one.
    store_.loadForEditing(photo_.url, [self, task = loadTask_](Outcome<FilmEditSnapshot> r) {
        if (self) self->loadFinished(task, std::move(r));
    });
}

void FilmEditorModel::loadFinished(const TaskPtr& task, Outcome<FilmEditSnapshot> outcome) {
    task->finish();
    if (!outcome.ok() || task->cancelled()) {
        if (isCancellation(outcome.error) || closed_ || task->cancelled()) return;
        // loaded_ stays false and the stamp empty, so the window can neither save nor export until
        // a reload succeeds.
        isRendering_ = false;
        errorMessage_ = describe(outcome.error);
        Q_EMIT changed();
        return;
    }
    if (closed_) return;
    const FilmEditSnapshot& snapshot = *outcome.value;
    settings_ = snapshot.settings;
    sourceStamp_ = snapshot.stamp;
    // A warning turns saving off for this window while previews and exports go on. A file set
    // aside leaves saving on, because the store has started an empty document.
    canPersist_ = !snapshot.persistenceWarning;
    if (snapshot.persistenceWarning)
        errorMessage_ = QStringLiteral("Saved adjustments could not be loaded. You can preview and export, but changes "
                                       "in this window will not be saved. ") +
                        QString::fromStdString(*snapshot.persistenceWarning);
    else if (snapshot.setAside)
        errorMessage_ = QStringLiteral("Saved adjustments could not be read. The file was kept as ") +
                        QString::fromStdString(snapshot.setAside->keptAs) +
                        QStringLiteral(" and adjustments are saved in a new one. ") +
                        QString::fromStdString(snapshot.setAside->reason);
    loaded_ = true;
    // Nothing to persist: these settings have just come from the store or are the defaults.
    requestPreview(false);
    Q_EMIT changed();
}

// ---- Previews

void FilmEditorModel::cancelPreview() {
    if (previewTask_) previewTask_->cancel();
    if (debounceId_) scheduler_.cancel(debounceId_);
    debounceId_ = 0;
}

bool FilmEditorModel::stale(const Request& r) const {
    // The revision catches newer requests and reloads. The task is needed as well, because
    // writeExport cancels the preview without raising the revision.
    return closed_ || r.task->cancelled() || revision_ != r.revision;
}

void FilmEditorModel::requestPreview(bool persist) {
    // After a source change no preview starts until reload() clears the flag and fetches a new
    // stamp.
    if (!sourceStamp_ || sourceChanged_) return;
    cancelPreview();
    // The request gets a clamped copy while settings_ keeps what was set: an exposure of 4 EV
    // stays 4 there but is rendered and saved as 3.
    Request r{++revision_, validatedForEditing(settings_), *sourceStamp_, persist, std::make_shared<TaskHandle>()};
    previewTask_ = r.task;
    isRendering_ = true;
    QPointer<FilmEditorModel> self(this);
    // Each new request cancels the waiting timer, so a burst of slider moves renders once,
    // kDebounceMsecs after the last one.
    debounceId_ = scheduler_.after(kDebounceMsecs, [self, r] {
        if (!self) return;
        // The timer has fired; 0 means none is waiting, so cancelPreview will not cancel a spent
        // id.
        self->debounceId_ = 0;
        self->runPreview(r);
    });
}

void FilmEditorModel::runPreview(const Request& r) {
    if (stale(r)) return;
    QPointer<FilmEditorModel> self(this);
    store_.validateSource(photo_.url, r.stamp, [self, r](Outcome<void> v) {
        if (self) self->previewValidated(r, v.error);
    });
}

void FilmEditorModel::previewValidated(const Request& r, std::exception_ptr error) {
    if (error) return previewFailed(r, error);
    if (!(r.persist && canPersist_)) return previewRender(r);
    QPointer<FilmEditorModel> self(this);
    store_.save(r.settings, photo_.url, r.stamp, [self, r](Outcome<void> v) {
        if (self) self->previewSaved(r, v.error);
    });
}

void FilmEditorModel::previewSaved(const Request& r, std::exception_ptr error) {
    if (!error) {
        // If the save for revision 7 ends when revision 8 exists, the newer change is still
        // unsaved and dirty_ must stay set for close() to write it.
        if (revision_ == r.revision) dirty_ = false;
    } else {
        if (stale(r)) return;
        if (isSourceChange(error)) return previewFailed(r, error);
        // The preview still renders; the change stays unsaved (dirty).
        errorMessage_ = QStringLiteral("Adjustments could not be saved. ") + describe(error);
        Q_EMIT changed();
    }
    previewRender(r);
}

void FilmEditorModel::previewRender(const Request& r) {
    if (r.task->cancelled()) return;
    QPointer<FilmEditorModel> self(this);
    engine_.preview(photo_.url, r.settings, r.task->token(), [self, r](Outcome<FilmEditorPreview> out) {
        if (self) self->previewRendered(r, std::move(out));
    });
}

void FilmEditorModel::previewRendered(const Request& r, Outcome<FilmEditorPreview> outcome) {
    if (!outcome.ok()) return previewFailed(r, outcome.error);
    if (r.task->cancelled()) return;
    auto preview = std::make_shared<FilmEditorPreview>(std::move(*outcome.value));
    QPointer<FilmEditorModel> self(this);
    // Checked a second time because the photo may have changed during the render, and the image
    // would then not belong to the stamp.
    store_.validateSource(photo_.url, r.stamp, [self, r, preview](Outcome<void> v) {
        if (self) self->previewChecked(r, preview, v.error);
    });
}

void FilmEditorModel::previewChecked(const Request& r, std::shared_ptr<FilmEditorPreview> preview,
                                     std::exception_ptr error) {
    if (error) return previewFailed(r, error);
    if (stale(r)) return;
    r.task->finish();
    preview_ = std::move(*preview);
    // Kept for applyRePreviewRule, which compares it with the exported settings.
    previewSettings_ = r.settings;
    isRendering_ = false;
    Q_EMIT changed();
}

void FilmEditorModel::previewFailed(const Request& r, std::exception_ptr error) {
    // isRendering_ is left alone here: a newer request may have set it and will clear it when it
    // ends.
    if (isCancellation(error) || stale(r)) return;
    r.task->finish();
    isRendering_ = false;
    show(error);
    Q_EMIT changed();
}

void FilmEditorModel::show(std::exception_ptr error) {
    if (isSourceChange(error)) sourceChanged_ = true;
    errorMessage_ = describe(error);
}

// ---- Reload and close

void FilmEditorModel::reload() {
    // Refused during an export, which includes the time the save panel is open.
    if (closed_ || isExporting_) return;
    if (loadTask_) loadTask_->cancel();
    cancelPreview();
    // Together with the cancelled tasks this makes replies still on their way stale, so they
    // cannot bring back the old preview.
    ++revision_;
    loaded_ = false;
    // Unsaved changes are dropped; the load brings back what the store holds.
    dirty_ = false;
    sourceChanged_ = false;
    sourceStamp_.reset();
    preview_.reset();
    previewSettings_.reset();
    exportedURL_.reset();
    showsOriginal_ = false;
    errorMessage_.reset();
    isRendering_ = true;
    // Has to be cleared before start(), which returns at once while a load task is set.
    loadTask_.reset();
    start();
    Q_EMIT changed();
}

void FilmEditorModel::close(std::optional<FileUrl> renamedTo) {
    if (closed_) return;
    // Set before the cancellations below, so that a reply they cause, such as the picker's answer,
    // finds the window closed and changes nothing.
    closed_ = true;
    ++revision_;
    if (loadTask_) loadTask_->cancel();
    cancelPreview();
    // This stops an export that has not reached the engine yet. The engine gets no token for
    // exports, so one already handed over is not interrupted.
    if (exportTask_) exportTask_->cancel();
    if (pickerOpen_) {
        pickerOpen_ = false;
        if (picker_) picker_->cancel();
    }
    // Holds no model: the store finishes it after the window is gone, after every earlier save.
    if (loaded_ && dirty_ && canPersist_ && sourceStamp_)
        store_.save(validatedForEditing(settings_), renamedTo ? *renamedTo : photo_.url, *sourceStamp_, {});
}

// ---- Export

void FilmEditorModel::exportPhoto() {
    if (closed_ || isExporting_ || !loaded_ || sourceChanged_ || !preview_ || !picker_) return;
    pickerOpen_ = true;
    // Set before the panel opens, so neither a second export nor a reload can start while the user
    // chooses a destination.
    isExporting_ = true;
    Q_EMIT changed();
    QPointer<FilmEditorModel> self(this);
    picker_->open(exportName(photo_.url), [self](std::optional<std::filesystem::path> destination) {
        if (!self || self->closed_) return;
        self->pickerOpen_ = false;
        if (destination) return self->writeExport(*destination);
        self->isExporting_ = false;
        Q_EMIT self->changed();
    });
}

void FilmEditorModel::writeExport(const std::filesystem::path& destination) {
    if (!sourceStamp_) {
        isExporting_ = false;
        Q_EMIT changed();
        return;
    }
    // Settings are taken when the destination is chosen, not when the panel opened, so changes
    // made in between are exported too. The revision is not raised, as no new preview is asked
    // for.
    Request r{revision_, validatedForEditing(settings_), *sourceStamp_, canPersist_, std::make_shared<TaskHandle>()};
    // The waiting preview gives way to the export; applyRePreviewRule makes up for it at the end.
    cancelPreview();
    isRendering_ = false;
    exportTask_ = r.task;
    Q_EMIT changed();
    QPointer<FilmEditorModel> self(this);
    store_.validateSource(photo_.url, r.stamp, [self, r, destination](Outcome<void> v) {
        if (!self) return;
        if (v.error) return self->exportFailed(r, v.error);
        if (!r.persist) return self->exportRender(r, destination);
        self->store_.save(r.settings, self->photo_.url, r.stamp, [self, r, destination](Outcome<void> s) {
            if (self) self->exportSaved(r, destination, s.error);
        });
    });
}

void FilmEditorModel::exportSaved(const Request& r, const std::filesystem::path& destination, std::exception_ptr error) {
    if (!error) {
        dirty_ = false;
    } else {
        if (closed_ || r.task->cancelled()) return;
        if (isSourceChange(error)) return exportFailed(r, error);
        // A failed save does not stop the export; the message stays and rendering goes on. Only a
        // changed source ends it here.
        errorMessage_ = QStringLiteral("Adjustments could not be saved. ") + describe(error);
        Q_EMIT changed();
    }
    exportRender(r, destination);
}

void FilmEditorModel::exportRender(const Request& r, const std::filesystem::path& destination) {
    // An export cancelled before it reaches the engine never starts.
    if (r.task->cancelled()) return exportFailed(r, std::make_exception_ptr(Cancelled()));
    QPointer<FilmEditorModel> self(this);
    engine_.exportTiff(photo_.url, r.settings, destination, [self, r, destination](Outcome<void> out) {
        if (self) self->exportDone(r, destination, out.error);
    });
}

void FilmEditorModel::exportDone(const Request& r, const std::filesystem::path& destination, std::exception_ptr error) {
    // A cancelled export ends as Cancelled even when the engine reports success.
    if (!error && r.task->cancelled()) error = std::make_exception_ptr(Cancelled());
    if (error) return exportFailed(r, error);
    r.task->finish();
    if (closed_) return;
    exportedURL_ = destination;
    isExporting_ = false;
    applyRePreviewRule(r.settings);
    Q_EMIT changed();
}

void FilmEditorModel::exportFailed(const Request& r, std::exception_ptr error) {
    r.task->finish();
    if (closed_) return;
    isExporting_ = false;
    if (!isCancellation(error)) {
        // show() must come first: if the source changed it sets sourceChanged_, which keeps the
        // next call from starting a preview that would fail again.
        show(error);
        applyRePreviewRule(r.settings);
    }
    Q_EMIT changed();
}

void FilmEditorModel::applyRePreviewRule(const FilmSettings& exported) {
    // With a preview at exposure 1 and an export at 2, the picture on screen is out of date and is
    // rendered anew; with equal settings it stays.
    if (!previewSettings_ || *previewSettings_ != exported) requestPreview(false);
}

}  // namespace kerravine
