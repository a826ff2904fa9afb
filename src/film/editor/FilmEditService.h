// What the film editor asks of its two actors, the adjustments store and the render engine.
// Narrow interfaces, so the model is tested with fakes and the real ones sit behind adapters.
//
// Every reply runs later on the GUI thread, in the order the calls were made on one service;
// a reply may be empty (fire and forget). Calls are made on the GUI thread.
#pragma once

#include "film/editor/FilmEditStore.h"
#include "film/engine/FilmSettings.h"
#include "platform/Background.h"
#include "platform/FileUrl.h"
#include "platform/FingerprintStamp.h"

#include <QImage>
#include <QSize>

#include <filesystem>
#include <functional>
#include <stop_token>

namespace kerravine {

template <class T>
using Reply = std::function<void(Outcome<T>)>;

class FilmEditService {
public:
    virtual ~FilmEditService() = default;
    virtual void loadForEditing(const FileUrl& photo, Reply<FilmEditSnapshot> done) = 0;
    virtual void validateSource(const FileUrl& photo, const FingerprintStamp& expected, Reply<void> done) = 0;
    virtual void save(const FilmSettings& settings, const FileUrl& photo, const FingerprintStamp& expected,
                      Reply<void> done) = 0;
};

// One rendered preview: the film rendering and the neutral original, same pixel size.
struct FilmEditorPreview {
    QImage image;
    QImage original;
    QSize originalSize;  // the upright full-resolution size
    bool isRaw = true;
};

class FilmRenderService {
public:
    virtual ~FilmRenderService() = default;
    // A preview stopped through `token` ends with Cancelled.
    virtual void preview(const FileUrl& photo, const FilmSettings& settings, std::stop_token token,
                         Reply<FilmEditorPreview> done) = 0;
    // The full-resolution 16-bit TIFF; never interrupted once it runs.
    virtual void exportTiff(const FileUrl& photo, const FilmSettings& settings, const std::filesystem::path& destination,
                            Reply<void> done) = 0;
};

// The export save panel. open() answers once through `done` with the chosen file, or nothing
// when cancelled; cancel() ends an open panel with nothing.
class ExportDestinationPicker {
public:
    virtual ~ExportDestinationPicker() = default;
    virtual void open(const QString& suggestedName, std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    virtual void cancel() = 0;
};

}  // namespace kerravine
