// kerravine-bench visual DIR --level strict|balanced|loose: the visual scan over every
// image file below DIR, cold cache, four workers.
#include "Bench.h"
#include "BenchPhotos.h"

#include "similarity/visual/VisionSimilarityEngine.h"

#include <filesystem>
#include <iostream>

namespace kerravine::bench {
namespace {

int runVisual(const Args& args) {
    const Args dirs = positional(args, {"--level"});
    const auto level = levelFromOption(option(args, "--level", "balanced"));
    if (dirs.size() != 1 || !level) {
        std::cerr << "usage: kerravine-bench visual DIR --level strict|balanced|loose\n";
        return 2;
    }
    const PhotoList photos = imagesUnder(dirs[0]);
    Stopwatch clock;
    const VisionScanResult r = VisionSimilarityEngine::scan(photos, *level, {}, 4, {});
    const nlohmann::json groups = groupsJson(r.groups);
    nlohmann::json failures = nlohmann::json::array();
    for (const QString& f : r.failures) failures.push_back(f.toStdString());
    print({{"groups", groups}, {"failures", failures}, {"seconds", clock.seconds()}});
    return 0;
}

static const bool registered = registerCommand("visual", "DIR --level strict|balanced|loose", &runVisual);

}  // namespace
}  // namespace kerravine::bench
