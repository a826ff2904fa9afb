// kerravine-bench film RAW_FILE OUT_TIFF [--preview]: renders RAW_FILE with the default film
// settings, as a full-resolution 16-bit TIFF export, or with --preview as the preview (written
// as PNG to OUT_TIFF) followed by a warm preview after a settings change (exposure +1 EV, same
// stock and paper), what a slider's move costs. The RAW development alone (the part dcraw_emu
// also does) is timed first as develop_seconds. "stages" holds the seconds of each stage of the
// export or the first preview, "warm_stages" those of the warm preview; develop_peak_mb is the
// process's peak after that first development alone, the floor under peak_mb.
#include "Bench.h"

#include "film/engine/FilmRenderEngine.h"

#include <sys/resource.h>
#include <tiffio.h>

#include <filesystem>
#include <iostream>

namespace kerravine::bench {
namespace {

// [[stage, seconds], ...] in the order run (a JSON object would sort the names).
nlohmann::json stagesJson(const FilmStageSeconds& stages) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [name, seconds] : stages) out.push_back({name, seconds});
    return out;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

int runFilm(const Args& args) {
    const Args pos = positional(args);
    if (pos.size() != 2) {
        std::cerr << "usage: kerravine-bench film RAW_FILE OUT_TIFF [--preview]\n";
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path source = fs::absolute(pos[0]), out = fs::absolute(pos[1]);
    FilmRenderEngine engine;
    const bool preview = flag(args, "--preview");
    try {
        const Stopwatch develop;
        makeLibRawDeveloper()->develop(fs::canonical(source), preview, {});
        const double developSeconds = develop.seconds();
        // The development's own peak (LibRaw's buffers beside the float image), before any film pass.
        const double developPeak = peakMegabytes();
        if (preview) {
            const Stopwatch cold;
            const FilmPreview p = engine.preview(source, FilmSettings{}).get();
            const double coldSeconds = cold.seconds();
            const FilmStageSeconds coldStages = engine.lastStageSeconds();
            FilmSettings changed;
            changed.exposure += 1;
            const Stopwatch warm;
            engine.preview(source, changed).get();
            const double warmSeconds = warm.seconds();
            if (!p.image.save(QString::fromStdString(out.string()), "PNG")) {
                std::cerr << "film: cannot write " << out << "\n";
                return 1;
            }
            print({{"width", p.image.width()},
                   {"height", p.image.height()},
                   {"seconds", coldSeconds},
                   {"warm_seconds", warmSeconds},
                   {"develop_seconds", developSeconds},
                   {"peak_mb", peakMegabytes()},
                   {"develop_peak_mb", developPeak},
                   {"stages", stagesJson(coldStages)},
                   {"warm_stages", stagesJson(engine.lastStageSeconds())}});
            return 0;
        }
        const Stopwatch watch;
        engine.exportTo(source, FilmSettings{}, QUrl::fromLocalFile(QString::fromStdString(out.string()))).get();
        const double seconds = watch.seconds();
        uint32_t width = 0, height = 0;
        if (TIFF* t = TIFFOpen(out.c_str(), "r")) {
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
            TIFFClose(t);
        }
        print({{"width", width},
               {"height", height},
               {"seconds", seconds},
               {"develop_seconds", developSeconds},
               {"peak_mb", peakMegabytes()},
               {"develop_peak_mb", developPeak},
               {"stages", stagesJson(engine.lastStageSeconds())}});
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "film: " << errorDescription(e) << "\n";
        return 1;
    }
}

const bool registered = registerCommand("film", "RAW_FILE OUT_TIFF [--preview]", &runFilm);

}  // namespace
}  // namespace kerravine::bench
