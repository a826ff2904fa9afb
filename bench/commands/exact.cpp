// kerravine-bench exact DIR: the exact-copy search over every regular file under DIR.
// Prints {"groups": [[path, ...], ...], "failed": N, "seconds": S}; the time covers the
// listing and the search, as a command-line duplicate finder's would.
#include "Bench.h"

#include "library/io/LibraryScanner.h"

#include <filesystem>
#include <iostream>

namespace kerravine::bench {
namespace {

int runExact(const Args& args) {
    const Args pos = positional(args);
    if (pos.size() != 1) {
        std::cerr << "usage: kerravine-bench exact DIR\n";
        return 2;
    }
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
    const ExactCopiesResult r = LibraryScanner::duplicates(photos);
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
