// After the quit path no thread of ours is left: the shared render engine, decode queue and
// thumbnail store, the adjustments store and the performance log are stopped and joined
// while the application object is still there, and a late call to one of the stopped
// singletons neither crashes nor hangs. Runs in a child process of its own: the stop is
// for the whole process and the other tests still need the shared workers.
#include "film/engine/FilmRenderEngine.h"
#include "library/io/ThumbnailStore.h"
#include "platform/Errors.h"
#include "platform/RunningWorkers.h"
#include "support/TestUtil.h"
#include "ui/app/KerravineApp.h"
#include "ui/film/FilmTestPhoto.h"
#include "ui/review/OriginalDecodeQueue.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <unistd.h>

namespace kerravine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What went wrong, one line each; empty when nothing did. A worker leaves the list only once
// its thread has been joined. (The kernel's thread names would not tell: the threads a
// library starts from a worker, oneTBB's or OpenMP's, are named after it and outlive it.)
std::string quitAndStop(const fs::path& dir) {
    std::string problems;
    auto fail = [&](const std::string& what) { problems += what + "\n"; };
    const fs::path raw = dir / "photos/IMG_0007.DNG";
    const fs::path jpeg = dir / "photos/IMG_0008.PNG";
    fs::create_directories(dir / "photos");
    test::writeFilmTestPhoto(raw);
    QImage(64, 48, QImage::Format_RGB32).save(QString::fromStdString(jpeg.string()));
    ::setenv("KERRAVINE_PERF_OUTPUT", (dir / "perf.json").c_str(), 1);

    std::vector<std::string> ours;
    {
        KerravineApp app(dir / "library.json");
        bool quit = false;
        app.lifecycle().setQuitFunction([&quit] { quit = true; });
        app.lifecycle().applicationDidFinishLaunching();
        app.showMainWindow();
        // Every shared worker busy or at least started when the quit comes.
        QObject context;
        FilmRenderEngine::shared().preview(raw, FilmSettings{}, {}, &context, [](Outcome<FilmPreview>) {});
        OriginalDecodeQueue::shared().load(raw, {}, &context, [](Outcome<OriginalDecodeQueue::Result>) {});
        ThumbnailStore::shared().image(*FileUrl::fromFsPath(jpeg), &context, [](QImage) {});
        ours = RunningWorkers::process().running();
        for (const char* name : {"film-render", "original-decode", "thumbnails", "film-edits", "perf-log"})
            if (std::find(ours.begin(), ours.end(), name) == ours.end()) fail(std::string("not running: ") + name);
        app.lifecycle().requestQuit();
        if (!test::waitUntil([&] { return quit; }, 60000)) fail("the quit path did not end");
    }

    // As main() does: after the application's objects, before the application object.
    const QuitReport report = stopRunningWork(10s);
    for (const std::string& name : report.stuck) fail("stuck: " + name);
    for (const std::string& name : RunningWorkers::process().running()) fail("still listed: " + name);
    // The log's last record was written by its own thread as it ended.
    if (test::readFile(dir / "perf.json").find("\"peakMB\"") == std::string::npos) fail("no performance record");

    // Late calls to the stopped singletons: refused, at once, nothing runs.
    std::future<FilmPreview> late = FilmRenderEngine::shared().preview(raw, FilmSettings{});
    if (late.wait_for(0s) != std::future_status::ready) {
        fail("a late preview is not answered at once");
    } else {
        try {
            late.get();
            fail("a late preview ran");
        } catch (const Cancelled&) {
        } catch (const std::exception& e) {
            fail(std::string("a late preview failed otherwise: ") + e.what());
        }
    }
    bool delivered = false;
    QObject context;
    ThumbnailStore::shared().image(*FileUrl::fromFsPath(dir / "photos/other.PNG"), &context,
                                   [&delivered](QImage) { delivered = true; });
    OriginalDecodeQueue::shared().load(raw, {}, &context,
                                       [&delivered](Outcome<OriginalDecodeQueue::Result>) { delivered = true; });
    QCoreApplication::processEvents();
    if (delivered) fail("a late request was answered");
    if (!RunningWorkers::process().running().empty()) fail("a late call started a worker");
    return problems;
}

TEST(QuitStopsWorkers, NoWorkerOfOursRunsAfterTheQuitPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    EXPECT_EXIT(
        {
            const std::string problems = quitAndStop(dir.path());
            std::fputs(problems.c_str(), stderr);
            std::fflush(stderr);
            _exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kerravine
