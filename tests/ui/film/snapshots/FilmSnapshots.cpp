// Writes the film editor over a generated DNG to PNG files, with the real render engine:
// the default settings, strong grain and the monochrome stock.
#include "film/editor/EngineFilmRenderer.h"
#include "film/editor/FilmEditStoreActor.h"
#include "film/editor/FilmEditorModel.h"
#include "film/engine/FilmRenderEngine.h"
#include "platform/Scheduler.h"
#include "support/SnapshotMain.h"
#include "support/TestUtil.h"
#include "ui/film/FilmEditorWindow.h"
#include "ui/film/FilmTestPhoto.h"
#include "ui/kit/Symbols.h"

#include <QElapsedTimer>

#include <cmath>
#include <cstdio>

using namespace kerravine;

// Mean over rows of the green channel's spread along a row of the sky, which is flat
// horizontally: what the grain adds, in 8-bit levels.
static double skyNoise(const QImage& image) {
    double sum = 0;
    int rows = 0;
    for (int y = image.height() / 10; y < image.height() / 3; y += 7, ++rows) {
        double mean = 0, sq = 0;
        const int n = image.width();
        for (int x = 0; x < n; ++x) {
            const double g = image.pixelColor(x, y).green();
            mean += g;
            sq += g * g;
        }
        mean /= n;
        sum += std::sqrt(std::max(0.0, sq / n - mean * mean));
    }
    return rows ? sum / rows : 0;
}

int main(int argc, char** argv) {
    return test::runSnapshots(argc, argv, "kerravine-film-snapshots", [](const QString& out) {
        symbols::setBundledOnly(true);
        test::TempDir dir;
        test::writeFilmTestPhoto(dir / "DSC04211.DNG", 3000, 2000);
        FilmEditStoreActor store(dir / "film-edits.json");
        EngineFilmRenderer renderer(FilmRenderEngine::shared());
        QtScheduler scheduler;
        Photo photo;
        photo.url = *FileUrl::fromFsPath(dir / "DSC04211.DNG");
        FilmEditorModel model(photo, store, renderer, scheduler);
        FilmEditorWindow window(model, nullptr);
        window.show();
        model.start();
        QElapsedTimer clock;
        auto settle = [&](const char* name) {
            clock.start();
            if (!test::waitUntil([&] { return model.loaded() && !model.isRendering(); }, 180000))
                std::fprintf(stderr, "%s: still rendering\n", name);
            std::printf("%s: on screen after %lld ms\n", name, static_cast<long long>(clock.elapsed()));
            if (model.errorMessage()) std::fprintf(stderr, "%s: %s\n", name, qPrintable(*model.errorMessage()));
            test::saveSnapshot(window, out, QString::fromLatin1(name));
            if (model.preview()) std::printf("%s: sky noise %.2f levels\n", name, skyNoise(model.preview()->image));
        };
        settle("film-editor-default");
        FilmSettings s = model.settings();
        s.grain = 1.0;
        model.setSettings(s);
        settle("film-editor-strong-grain");
        // The grain at the preview's own pixels, which the fitted canvas scales down.
        if (model.preview()) {
            const QString detail = out + QStringLiteral("/film-editor-strong-grain-detail.png");
            model.preview()->image.copy(QRect(500, 200, 400, 300)).save(detail);
            std::printf("%s\n", qPrintable(detail));
        }
        s = FilmSettings();
        s.stock = FilmStock::mono400;
        model.setSettings(s);
        settle("film-editor-mono400");
        model.close();
        store.waitForPendingWork(5000);
    });
}
