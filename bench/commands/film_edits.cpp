// kerravine-bench film-edits --make FILE [--mb N]: writes a valid adjustments file of about
// N MB (default 200) of photo entries, as the store writes them.
// kerravine-bench film-edits FILE: opens one photo through the store, which reads and decodes
// the whole file. Prints {"bytes", "loadSeconds", "peakMB"}; peakMB is this
// process's peak resident size (the binary and Qt included), so run the two steps apart.
#include "Bench.h"

#include "film/editor/FilmEditStore.h"
#include "film/editor/FilmEditsFile.h"
#include "platform/Files.h"

#include <sys/resource.h>

#include <filesystem>
#include <iostream>

namespace kerravine::bench {
namespace {

const FingerprintStamp kStamp{24'117'248, 787654321.123456, 787654300.5};
const std::string kFolder = "/home/someone/Pictures/2026/2026-07-14 Coast trip/DSC";

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

int make(const std::filesystem::path& file, int64_t megabytes) {
    FilmEditsDocument doc;
    FilmSettings s;
    s.exposure = 0.35;
    s.grain = 0.62;
    // An entry takes about 303 bytes.
    const int64_t entries = megabytes * 1'000'000 / 303;
    for (int64_t i = 0; i < entries; ++i) doc.photos[kFolder + std::to_string(10'000'000 + i) + ".ARW"] = {s, kStamp};
    const std::string bytes = encodeFilmEdits(doc);
    writeAtomically(file, bytes);
    print({{"bytes", bytes.size()}, {"entries", entries}, {"file", file.string()}});
    return 0;
}

int load(const std::filesystem::path& file) {
    FilmEditStore store(file, [](const std::filesystem::path&) { return kStamp; });
    const Stopwatch w;
    const FilmEditSnapshot s = store.loadForEditing(kFolder + "10000003.ARW");
    const double seconds = w.seconds();
    if (s.persistenceWarning || s.setAside || s.settings.grain != 0.62) {
        std::cerr << "the file did not load: " << s.persistenceWarning.value_or(s.setAside ? s.setAside->reason : "") << "\n";
        return 1;
    }
    print({{"bytes", std::filesystem::file_size(file)}, {"loadSeconds", seconds}, {"peakMB", peakMegabytes()}});
    return 0;
}

int runFilmEdits(const Args& args) {
    const std::string made = option(args, "--make");
    if (!made.empty()) return make(std::filesystem::absolute(made), std::stoll(option(args, "--mb", "200")));
    const Args pos = positional(args, {"--mb"});
    if (pos.size() != 1) {
        std::cerr << "usage: kerravine-bench film-edits --make FILE [--mb N] | FILE\n";
        return 2;
    }
    return load(std::filesystem::absolute(pos[0]));
}

const bool registered =
    registerCommand("film-edits", "--make FILE [--mb N] | FILE", &runFilmEdits);

}  // namespace
}  // namespace kerravine::bench
