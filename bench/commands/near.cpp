// kerravine-bench near DIR --level strict|balanced|loose: the near-duplicate scan over every
// image file below DIR, empty fingerprint cache, four children.
#include "Bench.h"
#include "BenchPhotos.h"

#include "similarity/SimilarityEngine.h"

#include <filesystem>
#include <iostream>

namespace kerravine::bench {
namespace {

int runNear(const Args& args) {
    const Args dirs = positional(args, {"--level"});
    const auto level = levelFromOption(option(args, "--level", "balanced"));
    if (dirs.size() != 1 || !level) {
        std::cerr << "usage: kerravine-bench near DIR --level strict|balanced|loose\n";
        return 2;
    }
    const PhotoList photos = imagesUnder(dirs[0]);
    Stopwatch clock;
    const SimilarityResult r = SimilarityEngine::scan(photos, *level, {}, 4, {}, {});
    const double seconds = clock.seconds();
    const nlohmann::json groups = groupsJson(r.groups);
    // The scan counts unreadable photos; name them, in path order.
    nlohmann::json failures = nlohmann::json::array();
    for (const Photo& p : inPathOrder(photos))
        if (!r.cache.contains(p.url)) failures.push_back(p.url.fileName().toStdString() + ": not readable as an image");
    print({{"groups", groups}, {"failures", failures}, {"lowDetail", r.lowDetail}, {"seconds", seconds}});
    return 0;
}

static const bool registered = registerCommand("near", "DIR --level strict|balanced|loose", &runNear);

}  // namespace
}  // namespace kerravine::bench
