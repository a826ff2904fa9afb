// kerravine-bench near DIR --level strict|balanced|loose: the near-duplicate scan over every
// image file below DIR, empty fingerprint cache, four children.
#include "Bench.h"

#include "similarity/SimilarityEngine.h"

#include <filesystem>
#include <iostream>

namespace kerravine::bench {
namespace {

bool isImageName(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".heic"})
        if (ext == known) return true;
    return false;
}

int runNear(const Args& args) {
    const Args dirs = positional(args, {"--level"});
    const QString name = QString::fromStdString(option(args, "--level", "balanced"));
    const auto level = similarityLevelFromRaw(name.left(1).toUpper() + name.mid(1));
    if (dirs.size() != 1 || !level) {
        std::cerr << "usage: kerravine-bench near DIR --level strict|balanced|loose\n";
        return 2;
    }
    PhotoList photos;
    const std::filesystem::path root = std::filesystem::absolute(dirs[0]);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || !isImageName(entry.path())) continue;
        if (auto url = FileUrl::fromFsPath(entry.path())) photos.push_back(Photo{*url, 0, 0, 0, {}});
    }
    Stopwatch clock;
    const SimilarityResult r = SimilarityEngine::scan(photos, *level, {}, 4, {}, {});
    const double seconds = clock.seconds();
    nlohmann::json groups = nlohmann::json::array();
    for (const SimilarityGroup& g : r.groups) {
        nlohmann::json paths = nlohmann::json::array();
        for (const Photo& p : g.photos) paths.push_back(p.url.pathUtf8());
        groups.push_back(paths);
    }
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
