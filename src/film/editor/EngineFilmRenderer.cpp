#include "film/editor/EngineFilmRenderer.h"

#include "film/engine/FilmRenderEngine.h"

#include <QUrl>

namespace kerravine {

void EngineFilmRenderer::preview(const FileUrl& photo, const FilmSettings& settings, std::stop_token token,
                                 Reply<FilmEditorPreview> done) {
    engine_.preview(photo.fsPath(), settings, std::move(token), &context_,
                    [done = std::move(done)](Outcome<FilmPreview> r) {
                        Outcome<FilmEditorPreview> out;
                        out.error = r.error;
                        if (r.value)
                            out.value = FilmEditorPreview{std::move(r.value->image), std::move(r.value->original),
                                                          r.value->originalSize, r.value->isRAW};
                        if (done) done(std::move(out));
                    });
}

void EngineFilmRenderer::exportTiff(const FileUrl& photo, const FilmSettings& settings,
                                    const std::filesystem::path& destination, Reply<void> done) {
    engine_.exportTo(photo.fsPath(), settings, QUrl::fromLocalFile(QString::fromStdString(destination.native())), {},
                     &context_, [done = std::move(done)](Outcome<void> r) {
                         if (done) done(std::move(r));
                     });
}

}  // namespace kerravine
