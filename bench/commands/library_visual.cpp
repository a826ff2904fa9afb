// kerravine-bench library-visual DIR [--level strict|balanced|loose] [--window [--window-size WxH]]
//                                    [--compare A,B] [--settle MS] [--default-allocator]
// Visual Similarity as the application runs it. A real LibraryModel (on an empty library in a
// temporary folder) adds DIR through its folder chooser, waits for the scan and the first
// availability pass, then runs Visual Similarity on every photo with a cold print cache.
// With --window the application's objects and its main window (offscreen unless
// QT_QPA_PLATFORM says otherwise) are built too, so the grid loads its thumbnails as on
// screen. With --compare the comparison sheet then opens on two more photos (DNGs, say),
// shows both originals and closes, as a last job. The allocator is configured as main() does
// unless --default-allocator is given.
//
// Prints {"photos", "groups", "failures", "status", "scanSeconds", "seconds", "cores",
// "scanPicturesSeconds", "groupPicturesSeconds", "compareSeconds", "memoryMB", "timeline"}:
// `seconds` is the run from the request to its groups; `cores` the process's CPU time over
// that wall time; the pictures' seconds how long the cards on screen waited for their
// thumbnails after the scan and after the run (0 without --window); `memoryMB` the anonymous
// resident memory, as the performance log reads it, at start and before and `settle` ms
// (2000) after each job; `timeline` the seconds since start at which each job began and
// ended, to read beside the performance log (KERRAVINE_PERF_OUTPUT).
#include "Bench.h"
#include "BenchPhotos.h"

#include "library/LibraryModel.h"
#include "library/PerformanceDiagnostics.h"
#include "library/io/ThumbnailStore.h"
#include "platform/MemoryRelease.h"
#include "platform/image/ImageSource.h"
#include "ui/app/KerravineApp.h"
#include "ui/main/CardGridView.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PhotoGridPage.h"
#include "ui/main/SimilarGroupsPage.h"
#include "ui/main/ThumbnailLoader.h"
#include "ui/review/CompareView.h"
#include "ui/review/OriginalPane.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <iostream>

namespace kerravine::bench {
namespace {

constexpr const char* kUsage =
    "DIR --level strict|balanced|loose [--window [--window-size WxH]] [--compare A,B] [--settle MS] "
    "[--default-allocator]";

class FixedFolder : public FolderChooser {
public:
    explicit FixedFolder(FileUrl folder) : folder_(std::move(folder)) {}
    std::optional<FileUrl> chooseFolder(const std::optional<FileUrl>&) override { return folder_; }

private:
    FileUrl folder_;
};

// Turns the event loop until `done` holds, looking every 2 ms; false after `seconds`.
bool runUntil(const std::function<bool()>& done, double seconds = 600) {
    const Stopwatch clock;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    bool ok = true;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) loop.quit();
        else if (clock.seconds() > seconds) {
            ok = false;
            loop.quit();
        }
    });
    if (done()) return true;
    poll.start();
    loop.exec();
    return ok;
}

// Seconds until every card the grid shows has its picture (or failed); 0 without a window.
double picturesSeconds(const CardGridView* grid) {
    if (!grid) return 0;
    const Stopwatch clock;
    runUntil([grid] {
        const QList<FileUrl> urls = grid->visibleUrls();
        if (urls.isEmpty()) return false;
        for (const FileUrl& url : urls)
            if (grid->thumbnailLoader().isLoading(url) || !grid->thumbnailLoader().image(url)) return false;
        return true;
    }, 120);
    return clock.seconds();
}

void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class NoMarks : public CompareLibrary {
public:
    std::optional<ReviewDecision> decision(const Photo&) const override { return std::nullopt; }
    void mark(const PhotoList&, std::optional<ReviewDecision>) override {}
    QString status() const override { return QStringLiteral("Ready"); }
};

// Opens the comparison sheet on the photos, waits until every pane shows its original (or
// failed), closes it; the seconds it was open.
double compareOnce(const PhotoList& photos) {
    const Stopwatch clock;
    auto* view = new CompareView(std::make_unique<NoMarks>(), photos);
    view->show();
    runUntil([view] {
        for (const auto& c : view->columns())
            if (c.pane->state() == OriginalPane::State::loading) return false;
        return true;
    }, 300);
    const double seconds = clock.seconds();
    view->close();
    delete view;
    return seconds;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int runLibraryVisual(const Args& args) {
    const Args dirs = positional(args, {"--level", "--settle", "--window-size", "--compare"});
    const auto level = levelFromOption(option(args, "--level", "balanced"));
    const int settleMs = std::stoi(option(args, "--settle", "2000"));
    std::optional<FileUrl> folder;
    if (dirs.size() == 1) folder = FileUrl::fromFsPath(std::filesystem::absolute(dirs[0]));
    if (!folder || !level) {
        std::cerr << "usage: kerravine-bench library-visual " << kUsage << "\n";
        return 2;
    }
    // As the application's main() does; --default-allocator leaves glibc's own thresholds.
    if (!flag(args, "--default-allocator")) MemoryRelease::configureAllocator();
    image::initializeLibraries();
    PerformanceDiagnostics::startIfRequested();
    // Seconds since the performance log (KERRAVINE_PERF_OUTPUT) began, at each job's ends.
    const Stopwatch sinceStart;
    nlohmann::json timeline;
    const auto mark = [&](const char* name) { timeline[name] = sinceStart.seconds(); };
    const AnonymousMemory memory;
    const auto mb = [&memory] { return memory.readMB().value_or(-1); };
    nlohmann::json memoryMB = {{"start", mb()}};

    QTemporaryDir home;
    const std::filesystem::path session = std::filesystem::path(home.path().toStdString()) / "library.json";
    std::unique_ptr<KerravineApp> app;
    std::unique_ptr<LibraryModel> own;
    LibraryModel* model = nullptr;
    if (flag(args, "--window")) {
        app = std::make_unique<KerravineApp>(session);
        app->showMainWindow();
        const std::string size = option(args, "--window-size", "1280x800");
        const size_t x = size.find('x');
        app->mainWindow()->resize(std::stoi(size.substr(0, x)), std::stoi(size.substr(x + 1)));
        model = &app->model();
    } else {
        LibraryModelOptions options;
        options.thumbnails = &ThumbnailStore::shared();
        own = std::make_unique<LibraryModel>(session, LibrarySession{}, options);
        model = own.get();
    }
    FixedFolder chooser(*folder);
    if (!runUntil([&] { return !model->busy(); })) return 1;
    model->setFolderChooser(&chooser);
    settle(settleMs);

    memoryMB["beforeScan"] = mb();
    const Stopwatch scanClock;
    mark("scanStart");
    model->importFolder();
    const bool scanned = runUntil([&] {
        return !model->busy() && model->availabilityChecked() &&
               model->availablePhotos().size() == model->photos().size() && !model->photos().isEmpty();
    });
    const double scanSeconds = scanClock.seconds();
    mark("scanEnd");
    if (!scanned) {
        print({{"error", "the scan found no readable photos"}, {"status", model->status().toStdString()}});
        return 1;
    }
    const double scanPictures = picturesSeconds(app ? app->mainWindow()->gridPage()->grid() : nullptr);
    settle(settleMs);
    memoryMB["afterScan"] = mb();

    model->setSimilarityMethod(SimilarityMethod::visual);
    model->setSimilarityLevel(*level);
    memoryMB["beforeVisual"] = mb();
    const double cpuBefore = cpuSeconds();
    const Stopwatch clock;
    mark("visualStart");
    model->findSimilar();
    if (!runUntil([&] { return !model->similarityRunning(); })) return 1;
    const double seconds = clock.seconds();
    mark("visualEnd");
    const double cores = (cpuSeconds() - cpuBefore) / seconds;
    const double groupPictures = picturesSeconds(app ? app->mainWindow()->similarGroupsPage()->grid() : nullptr);
    settle(settleMs);
    memoryMB["afterVisual"] = mb();

    // Two more photos (DNGs, say) through the comparison sheet, as the last job.
    double compareSeconds = 0;
    if (const std::string pair = option(args, "--compare"); !pair.empty()) {
        const size_t comma = pair.find(',');
        PhotoList two;
        for (const std::string& p : {pair.substr(0, comma), pair.substr(comma + 1)})
            if (auto url = FileUrl::fromFsPath(std::filesystem::absolute(p))) two.append(Photo{*url, 0, 0, 0, {}});
        memoryMB["beforeCompare"] = mb();
        mark("compareStart");
        compareSeconds = compareOnce(two);
        mark("compareEnd");
        settle(settleMs);
        memoryMB["afterCompare"] = mb();
    }

    nlohmann::json failures = nlohmann::json::array();
    for (const QString& f : model->similarityFailures()) failures.push_back(f.toStdString());
    print({{"photos", model->photos().size()},
           {"groups", groupsJson(model->similarGroups())},
           {"failures", failures},
           {"status", model->status().toStdString()},
           {"scanSeconds", scanSeconds},
           {"seconds", seconds},
           {"cores", cores},
           {"scanPicturesSeconds", scanPictures},
           {"groupPicturesSeconds", groupPictures},
           {"compareSeconds", compareSeconds},
           {"memoryMB", memoryMB},
           {"timeline", timeline}});
    model->setFolderChooser(nullptr);
    return 0;
}

static const bool registered = registerWidgetCommand("library-visual", kUsage, &runLibraryVisual);

}  // namespace
}  // namespace kerravine::bench
