// kerravine-bench availability DIR [--passes N]: availability passes over every regular file
// under DIR as one library folder. Prints {"photos": N, "readable": N, "passes": N,
// "seconds": S, "passesPerSecond": R}; the listing is not timed, only the passes.
#include "Bench.h"

#include "library/devices/LibraryAvailability.h"

#include <filesystem>
#include <iostream>

namespace kerravine::bench {
namespace {

int runAvailability(const Args& args) {
    const Args pos = positional(args, {"--passes"});
    if (pos.size() != 1) {
        std::cerr << "usage: kerravine-bench availability DIR [--passes N]\n";
        return 2;
    }
    namespace fs = std::filesystem;
    const int passes = std::max(1, std::stoi(option(args, "--passes", "3")));
    const fs::path root = fs::absolute(pos[0]).lexically_normal();
    PhotoList photos;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (auto url = FileUrl::fromFsPath(it->path())) photos.push_back(Photo{*url, 0, 0, 0, std::nullopt});
    }
    const auto folder = FileUrl::fromFsPath(root);
    if (!folder) return 2;
    const QList<FileUrl> folders{*folder};
    const Stopwatch clock;
    qsizetype readable = 0;
    for (int i = 0; i < passes; ++i) readable = LibraryAvailability::inspect(folders, photos).readable.size();
    const double seconds = clock.seconds();
    print({{"photos", photos.size()},
           {"readable", readable},
           {"passes", passes},
           {"seconds", seconds},
           {"passesPerSecond", passes / seconds}});
    return 0;
}

const bool registered = registerCommand("availability", "DIR [--passes N]", &runAvailability);

}  // namespace
}  // namespace kerravine::bench
