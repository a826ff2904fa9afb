// FilmRenderEngine: the one film renderer of the application, shared by every editor window.
// An actor: one worker thread runs previews and exports one at a time, in the order asked.
//
//   FilmRenderEngine& engine = FilmRenderEngine::shared();
//   std::future<FilmPreview> f = engine.preview(path, settings, stop);
//   engine.preview(path, settings, stop, model, [](Outcome<FilmPreview> r) { ... });  // GUI thread
//   engine.exportTo(path, settings, QUrl::fromLocalFile("/out/Print.tif"), stop, model,
//                   [](Outcome<void> r) { ... });
//
// A preview is the film rendering and the neutral original as 8-bit sRGB, at most 1600 px on
// the long side; the developed RAW is kept per file version, so a new preview of an unchanged
// file only runs the film pipeline. An export writes the full-resolution print as a 16-bit
// sRGB TIFF with the source's metadata, never replacing a file.
// The film planes of a render are reserved in the process's decode budget first: a photo whose
// planes do not fit fails with imageTooLarge. Previews print straight into the reduction to the
// preview size; an export's pooled planes are given back when it ends.
// Failures: FilmRenderError, the spatial effects' errors, FileError; a stop request ends a
// job with Cancelled and no result (an export then leaves no file behind).
// rawExtensions is the one list of camera RAW extensions of the application; it lives with
// the image source and is named here too.
#pragma once

#include "film/engine/FilmPipeline.h"
#include "film/engine/FilmRawSource.h"
#include "film/engine/FilmRenderError.h"
#include "film/engine/FilmSettings.h"
#include "platform/Background.h"
#include "platform/image/ImageExtensions.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>

namespace kerravine {

struct FilmPreview {
    QImage image;        // the film rendering, Format_RGBX8888, sRGB
    QImage original;     // the neutral development, same format and size
    QSize originalSize;  // the full-resolution RAW, upright
    bool isRAW = false;
};

class FilmRenderEngine {
public:
    // The 24 lower-case RAW extensions, without the dot.
    static const QSet<QString>& rawExtensions() { return image::rawExtensions(); }
    static bool isRawExtension(const QString& lowerCaseExtension) { return image::isRawExtension(lowerCaseExtension); }

    // The engine of the process, made on first use and never destroyed. Its worker is stopped
    // and joined by the quit path (RunningWorkers.h); later calls are refused: a future holds
    // Cancelled, a GUI-thread call's `done` is dropped uncalled.
    static FilmRenderEngine& shared();

    // Without a developer, LibRaw's. Starts the worker thread.
    explicit FilmRenderEngine(std::unique_ptr<FilmRawDeveloper> developer = nullptr);
    // Stops queued and running jobs (they end with Cancelled) and joins the worker.
    ~FilmRenderEngine();
    FilmRenderEngine(const FilmRenderEngine&) = delete;
    FilmRenderEngine& operator=(const FilmRenderEngine&) = delete;

    std::future<FilmPreview> preview(std::filesystem::path source, FilmSettings settings, std::stop_token stop = {});
    std::future<void> exportTo(std::filesystem::path source, FilmSettings settings, QUrl destination,
                               std::stop_token stop = {});

    // The same, with the outcome delivered on the GUI thread unless `context` is gone by then.
    // Call from the GUI thread.
    void preview(std::filesystem::path source, FilmSettings settings, std::stop_token stop, QObject* context,
                 std::function<void(Outcome<FilmPreview>)> done);
    void exportTo(std::filesystem::path source, FilmSettings settings, QUrl destination, std::stop_token stop,
                  QObject* context, std::function<void(Outcome<void>)> done);

    // Seconds per stage of the last render that finished: "raw" (the development, or the held
    // source), "original" for a preview, the pipeline's stages (FilmPipeline.h), then "print"
    // for a preview or "print and write" for an export.
    FilmStageSeconds lastStageSeconds() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kerravine
