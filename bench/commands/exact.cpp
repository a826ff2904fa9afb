// kerravine-bench exact DIR [--threads N] [--disk auto|solid|spinning]: the exact-copy
// search over every regular file under DIR. `--disk` overrides the spinning-disk check
// (virtual disks often claim to spin), `--threads` the core count. Prints {"groups": [[path, ...], ...], "failed": N, "seconds": S}; the time covers the
// listing and the search, as a command-line duplicate finder's would.
#include "Bench.h"

#include "library/io/LibraryScanner.h"

#include <filesystem>
#include <iostream>
#include <string>

namespace kerravine::bench {
namespace {

int runExact(const Args& args) {
    const Args pos = positional(args, {"--threads", "--disk"});
    const std::string disk = option(args, "--disk", "auto");
    if (pos.size() != 1 || (disk != "auto" && disk != "solid" && disk != "spinning")) {
        std::cerr << "usage: kerravine-bench exact DIR [--threads N] [--disk auto|solid|spinning]\n";
        return 2;
    }
    LibraryScanner::ExactSearchHooks hooks;
    hooks.threads = std::stoi(option(args, "--threads", "0"));
    if (disk != "auto") hooks.rotational = [spins = disk == "spinning"](uint64_t) { return spins; };
    namespace fs = std::filesystem;
    const Stopwatch clock;
    PhotoList photos;
    std::error_code ec;
    const fs::path root = fs::absolute(pos[0]);
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (auto url = FileUrl::fromFsPath(it->path())) photos.push_back(Photo{*url, 0, 0, 0, std::nullopt});
    }
    const ExactCopiesResult r = LibraryScanner::duplicates(photos, {}, {}, hooks);
    const double seconds = clock.seconds();
    nlohmann::json groups = nlohmann::json::array();
    for (const PhotoList& g : r.groups) {
        nlohmann::json paths = nlohmann::json::array();
        for (const Photo& p : g) paths.push_back(p.url.pathUtf8());
        groups.push_back(std::move(paths));
    }
    print({{"groups", groups}, {"failed", r.failed}, {"seconds", seconds}});
    return 0;
}

const bool registered = registerCommand("exact", "DIR", &runExact);

}  // namespace
}  // namespace kerravine::bench
