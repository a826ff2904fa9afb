// kerravine-bench visual DIR --level strict|balanced|loose: the visual scan over every
// image file below DIR, cold cache, four workers.
#include "Bench.h"

#include "similarity/visual/VisionSimilarityEngine.h"

#include <filesystem>
#include <iostream>

namespace kerravine::bench {
namespace {

int runVisual(const Args& args) {
    const Args dirs = positional(args, {"--level"});
    const std::string levelName = option(args, "--level", "balanced");
    const auto level = similarityLevelFromRaw(QString::fromStdString(levelName).left(1).toUpper() +
                                              QString::fromStdString(levelName).mid(1));
    if (dirs.size() != 1 || !level) {
        std::cerr << "usage: kerravine-bench visual DIR --level strict|balanced|loose\n";
        return 2;
    }
    PhotoList photos;
    const std::filesystem::path root = std::filesystem::absolute(dirs[0]);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".jpg" && ext != ".jpeg" && ext != ".png" && ext != ".tif" && ext != ".tiff" && ext != ".heic") continue;
        if (auto url = FileUrl::fromFsPath(entry.path())) photos.push_back(Photo{*url, 0, 0, 0, {}});
    }
    Stopwatch clock;
    const VisionScanResult r = VisionSimilarityEngine::scan(photos, *level, {}, 4, {});
    nlohmann::json groups = nlohmann::json::array();
    for (const SimilarityGroup& g : r.groups) {
        nlohmann::json paths = nlohmann::json::array();
        for (const Photo& p : g.photos) paths.push_back(p.url.pathUtf8());
        groups.push_back(paths);
    }
    nlohmann::json failures = nlohmann::json::array();
    for (const QString& f : r.failures) failures.push_back(f.toStdString());
    print({{"groups", groups}, {"failures", failures}, {"seconds", clock.seconds()}});
    return 0;
}

static const bool registered = registerCommand("visual", "DIR --level strict|balanced|loose", &runVisual);

}  // namespace
}  // namespace kerravine::bench
