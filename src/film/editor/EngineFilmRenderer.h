// EngineFilmRenderer: the film render engine behind the editor's FilmRenderService.
//
// Previews get the request's stop token (a newer request interrupts a stale render at the
// engine's checkpoints); exports never do, so a started export always finishes its file.
#pragma once

#include "film/editor/FilmEditService.h"

#include <QObject>

namespace kerravine {

class FilmRenderEngine;

class EngineFilmRenderer : public FilmRenderService {
public:
    explicit EngineFilmRenderer(FilmRenderEngine& engine) : engine_(engine) {}

    void preview(const FileUrl& photo, const FilmSettings& settings, std::stop_token token,
                 Reply<FilmEditorPreview> done) override;
    void exportTiff(const FileUrl& photo, const FilmSettings& settings, const std::filesystem::path& destination,
                    Reply<void> done) override;

private:
    FilmRenderEngine& engine_;
    QObject context_;  // replies are dropped once the renderer is gone
};

}  // namespace kerravine
