// kerravine-bench session [--photos N] [--marks N] [--dir DIR]
// Times saving and loading a synthetic library.json. Prints
// {"photos": N, "marks": N, "bytes": N, "saveSeconds": S, "loadSeconds": S, "file": path}.
#include "Bench.h"

#include "library/SessionStore.h"

#include <QDir>

#include <filesystem>

namespace {

using namespace kerravine;

int runSession(const bench::Args& args) {
    const int photos = std::stoi(bench::option(args, "--photos", "100000"));
    const int marks = std::stoi(bench::option(args, "--marks", "50000"));
    const std::string dir = bench::option(args, "--dir", QDir::tempPath().toStdString() + "/kerravine-bench-session");
    const std::filesystem::path file = std::filesystem::path(dir) / "library.json";

    LibrarySession s;
    s.photos.reserve(photos);
    ReviewMarks m;
    for (int i = 0; i < photos; ++i) {
        const std::string path = "/media/user/Card " + std::to_string(i / 1000) + "/DCIM/IMG_" + std::to_string(i) + ".JPG";
        Photo p{*FileUrl::fromPath(std::string_view(path)), 4'000'000 + i, 6000, 4000,
                std::optional<double>(700000000.0 + i * 1.25)};
        s.photos.append(p);
        if (i < marks)
            m.insert(p.url.path(), ReviewMark{i % 2 ? ReviewDecision::keep : ReviewDecision::cleanup,
                                              FingerprintStamp{p.bytes, 700000000.123456 + i, std::nullopt}});
    }
    s.folders = {*FileUrl::fromPath(std::string_view("/media/user"))};
    s.reviewMarks = m;

    bench::Stopwatch save;
    SessionStore::save(s, file);
    const double saveSeconds = save.seconds();
    bench::Stopwatch load;
    const LibrarySession back = SessionStore::load(file);
    const double loadSeconds = load.seconds();
    if (back.photos.size() != s.photos.size()) return 1;
    bench::print({{"photos", photos},
                  {"marks", marks},
                  {"bytes", std::filesystem::file_size(file)},
                  {"saveSeconds", saveSeconds},
                  {"loadSeconds", loadSeconds},
                  {"file", file.string()}});
    return 0;
}

const bool registered = bench::registerCommand("session", "[--photos N] [--marks N] [--dir DIR]", &runSession);

}  // namespace
