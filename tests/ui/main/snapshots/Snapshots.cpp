// kerravine-snapshots OUTDIR: writes named states of the main window to PNG files.
#include "../UiFixture.h"

#include "library/LibraryModel.h"
#include "platform/Scheduler.h"
#include "ui/main/HeaderBar.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SimilarGroupsPage.h"
#include "support/SnapshotMain.h"

#include <QApplication>
#include <QDir>
#include <QLocale>

#include <clocale>
#include <cstdio>

using namespace kerravine;

namespace {

// Set by the callback in main() before scenes() runs; save() reads it for each picture.
QString outDir;

// Handling an event can post further events, and refreshNow() can queue more work, so events are
// run in several rounds both before and after it. The fixed count of ten ends the loop even if
// events keep coming.
void settle(MainWindow& w) {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    w.refreshNow();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

void save(QWidget& w, const QString& name) { test::saveSnapshot(w, outDir, name); }

// The window is declared last and so destroyed first, while the fakes and the scheduler still
// exist. The model passed to open() must outlive the Scene, which is why each block declares its
// library first.
struct Scene {
    test::FakeThumbnails thumbs;
    test::FakeDevices devices;
    ManualScheduler scheduler;
    std::unique_ptr<MainWindow> window;
    void open(LibraryModel& model, QSize size = {1250, 820}) {
        MainWindowServices s = test::services(thumbs, devices, scheduler);
        // This sheet is there so that the header counts Compare as available. No scene clicks the
        // button, so the null result is never used.
        s.compareSheet = [](QWidget*, const PhotoList&) { return nullptr; };
        window = std::make_unique<MainWindow>(model, std::move(s));
        window->resize(size);
        window->show();
        settle(*window);
    }
};

}  // namespace

static void scenes() {
    {
        test::UiLibrary empty(0, 0);
        Scene scene;
        scene.open(*empty.model);
        save(*scene.window, QStringLiteral("welcome"));
        scene.window->resize(960, 660);
        settle(*scene.window);
        save(*scene.window, QStringLiteral("welcome-960x660"));
    }
    {
        test::UiLibrary lib(30, 4, {QStringLiteral("jpg"), QStringLiteral("NEF"), QStringLiteral("heic")});
        lib.setMark(lib.readable[0], ReviewDecision::keep);
        lib.setMark(lib.readable[2], ReviewDecision::cleanup);
        Scene scene;
        // Registered before open(), so that the first grid picture already includes the photo
        // whose thumbnail fails.
        scene.thumbs.failing.insert(lib.readable[5].url.fileName());
        scene.open(*lib.model);
        save(*scene.window, QStringLiteral("grid-30-photos"));
        lib.model->select(lib.readable[1]);
        lib.model->select(lib.readable[3]);
        settle(*scene.window);
        save(*scene.window, QStringLiteral("grid-selection"));
        save(*scene.window->header(), QStringLiteral("header-selection"));
        scene.devices.setPending({*FileUrl::fromPath("/media/user/SD CARD")});
        settle(*scene.window);
        save(*scene.window, QStringLiteral("banner"));
        // Takes the pending device away again, or the banner would stay in the pictures that
        // follow.
        scene.devices.setPending({});
        lib.model->setSection(Section::offline);
        settle(*scene.window);
        save(*scene.window, QStringLiteral("sidebar-offline-section"));
        scene.window->requestFolderRemoval(lib.onlineFolder);
        settle(*scene.window);
        save(*scene.window->removalDialog(), QStringLiteral("removal-alert"));
        // Rejecting keeps the folder in the library and closes the dialog before the next scenes
        // are drawn.
        scene.window->removalDialog()->reject();
        lib.model->setSection(Section::similar);
        settle(*scene.window);
        save(*scene.window, QStringLiteral("similar-empty"));
        scene.window->resize(960, 660);
        lib.model->setSection(Section::library);
        settle(*scene.window);
        save(*scene.window, QStringLiteral("grid-960x660"));
    }
    {
        // Three groups from a near-duplicate run, then a run held while it reports progress.
        test::UiLibrary lib(12, 0);
        // Photos 0 to 8 form groups of two, three and four, and 9 to 11 stay ungrouped. The marked
        // photo 3 falls in the second group and the selected photo 6 in the third.
        lib.engines.groups = {{0, 1}, {2, 3, 4}, {5, 6, 7, 8}};
        lib.settleAvailability();
        lib.setMark(lib.readable[3], ReviewDecision::keep);
        lib.model->setSimilarityMethod(SimilarityMethod::nearDuplicates);
        Scene scene;
        scene.open(*lib.model);
        lib.model->findSimilar();
        // The picture needs the finished groups, so the run must end before anything is selected.
        test::waitUntil([&] { return !lib.model->busy(); });
        lib.model->select(lib.readable[6]);
        settle(*scene.window);
        save(*scene.window, QStringLiteral("similar-three-groups"));

        // Both must be set before the level changes, because that change starts the new run. The
        // wait for progress above 0 then ensures that the picture shows a run under way.
        lib.engines.hold = true;
        lib.engines.progress = {37, 100};
        lib.model->chooseSimilarityLevel(SimilarityLevel::strict);
        test::waitUntil([&] { return lib.model->similarityProgress() > 0; });
        settle(*scene.window);
        save(*scene.window, QStringLiteral("similar-running"));
        // Lets the held run end while the library and the window still exist.
        lib.finishRun();
    }
}

int main(int argc, char** argv) {
    return test::runSnapshots(argc, argv, "kerravine-snapshots", [](const QString& dir) {
        outDir = dir;
        scenes();
    });
}
