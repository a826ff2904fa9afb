// kerravine-bench marks DIR [--count N]
// Creates N small files under DIR, lets the model find them readable, then times marking all
// of them in one call, end to end (stamps read, marks stored, counts rebuilt). Prints
// {"photos": N, "seconds": S, "availabilitySeconds": S}.
#include "Bench.h"

#include "library/LibraryModel.h"

#include <QCoreApplication>
#include <QThread>

#include <fstream>

namespace {

using namespace kerravine;

bool spin(const std::function<bool()>& done) {
    for (int i = 0; i < 600000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(100);
    }
    return done();
}

int runMarks(const bench::Args& args) {
    const auto pos = bench::positional(args, {"--count"});
    if (pos.empty()) return 2;
    const int count = std::stoi(bench::option(args, "--count", "10000"));
    const std::filesystem::path dir = std::filesystem::absolute(pos[0]);
    LibrarySession s;
    s.folders = {*FileUrl::fromFsPath(dir)};
    for (int i = 0; i < count; ++i) {
        const auto p = dir / ("d" + std::to_string(i / 1000)) / ("IMG_" + std::to_string(i) + ".jpg");
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        s.photos.append(Photo{*FileUrl::fromFsPath(p), 1, 1, 1, std::nullopt});
    }
    LibraryModel model(dir / "library.json", s);
    bench::Stopwatch pass;
    if (!spin([&] { return model.availablePhotos().size() == count; })) return 1;
    const double passSeconds = pass.seconds();
    bench::Stopwatch marking;
    model.mark(model.photos(), ReviewDecision::keep);
    if (!spin([&] { return !model.marking(); })) return 1;
    bench::print({{"photos", count}, {"seconds", marking.seconds()}, {"availabilitySeconds", passSeconds}});
    return 0;
}

const bool registered = bench::registerCommand("marks", "DIR [--count N]", &runMarks);

}  // namespace
