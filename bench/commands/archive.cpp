// kerravine-bench archive SRC_DIR DEST_DIR [--keep-duplicates] [--threads N]
// [--disk auto|solid|spinning]: imports every regular file under SRC_DIR (sorted by path, no
// capture dates) into a new archive under DEST_DIR. `--disk` overrides the spinning-disk
// check (virtual disks often claim to spin), `--threads` the core count.
#include "Bench.h"

#include "archive/ArchiveEngine.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

namespace kerravine::bench {
namespace {

int runArchive(const Args& args) {
    const Args pos = positional(args, {"--threads", "--disk"});
    const std::string disk = option(args, "--disk", "auto");
    if (pos.size() != 2 || (disk != "auto" && disk != "solid" && disk != "spinning")) {
        std::cerr << "usage: kerravine-bench archive SRC_DIR DEST_DIR [--keep-duplicates] [--threads N] "
                     "[--disk auto|solid|spinning]\n";
        return 2;
    }
    ArchiveRunOptions options;
    options.threads = std::stoi(option(args, "--threads", "0"));
    if (disk != "auto") options.rotational = [spins = disk == "spinning"](uint64_t) { return spins; };
    namespace fs = std::filesystem;
    const fs::path source = fs::absolute(pos[0]), destination = fs::absolute(pos[1]);
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(source))
        if (e.is_regular_file(ec) && !e.is_symlink(ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    PhotoList photos;
    for (const auto& f : files)
        if (auto url = FileUrl::fromFsPath(f)) photos.append(Photo{*url, 0, 0, 0, std::nullopt});
    const auto dest = FileUrl::fromFsPath(destination);
    if (!dest) {
        std::cerr << "archive: the destination path is not valid UTF-8\n";
        return 2;
    }

    const Stopwatch watch;
    try {
        const ArchiveReport report = ArchiveEngine::copy(photos, *dest, !flag(args, "--keep-duplicates"), {}, options);
        const double seconds = watch.seconds();
        print({{"copied", report.copied.size()},
               {"skipped", report.duplicates},
               {"failed", report.failures.size()},
               {"archive", report.logURL ? report.logURL->fsPath().parent_path().string() : std::string()},
               {"seconds", seconds}});
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "archive: " << errorDescription(e) << "\n";
        return 1;
    }
}

const bool registered = registerCommand("archive", "SRC_DIR DEST_DIR [--keep-duplicates] [--threads N] [--disk auto|solid|spinning]",
                                      &runArchive);

}  // namespace
}  // namespace kerravine::bench
