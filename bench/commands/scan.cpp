// kerravine-bench scan DIR: the folder scan of DIR, as adding a folder runs it.
// Prints {"photos": N, "skipped": N, "seconds": S}.
#include "Bench.h"

#include "library/io/LibraryScanner.h"
#include "platform/image/ImageSource.h"

#include <filesystem>
#include <iostream>

namespace kerravine::bench {
namespace {

int runScan(const Args& args) {
    const Args pos = positional(args);
    if (pos.size() != 1) {
        std::cerr << "usage: kerravine-bench scan DIR\n";
        return 2;
    }
    image::initializeLibraries();
    const std::optional<FileUrl> folder = FileUrl::fromFsPath(std::filesystem::absolute(pos[0]));
    if (!folder) {
        std::cerr << "kerravine-bench: the folder's path is not UTF-8\n";
        return 2;
    }
    const Stopwatch clock;
    const ScanResult r = LibraryScanner::scan(*folder);
    print({{"photos", r.photos.size()}, {"skipped", r.skipped}, {"seconds", clock.seconds()}});
    return 0;
}

const bool registered = registerCommand("scan", "DIR", &runScan);

}  // namespace
}  // namespace kerravine::bench
