// Every quit trigger reaches the one quit path from every window and sheet: Ctrl+Q wherever
// the focus is, the main window's close button while a sheet blocks it. The path writes the
// library, stops a running import after the photo being copied, and the event loop ends
// with 0 (what the process exits with).
#include "archive/ArchiveRecords.h"
#include "film/editor/FilmEditorModel.h"
#include "library/LibraryModel.h"
#include "library/SessionStore.h"
#include "support/TestUtil.h"
#include "ui/app/KerravineApp.h"
#include "ui/archive/ArchiveFixture.h"
#include "ui/film/FilmEditorController.h"
#include "ui/film/FilmEditorWindow.h"
#include "ui/film/FilmTestPhoto.h"
#include "ui/kit/SheetPresenter.h"
#include "ui/main/HeaderBar.h"
#include "ui/main/MainWindow.h"
#include "ui/review/FullscreenPhotoController.h"
#include "ui/review/PhotoDetailsController.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace kerravine {
namespace {

namespace fs = std::filesystem;

FileUrl url(const fs::path& p) { return *FileUrl::fromFsPath(p); }

// A library of three JPEG files (and a RAW one for the film editor) in <tmp>/Card, loaded by
// the application; the import sheet copies to <tmp>/Backup through operations that can hold
// the run.
struct QuitScene {
    test::TempDir dir;
    fs::path library = dir / "Library/library.json";
    fs::path card = dir / "Card";
    fs::path backup = dir / "Backup";
    PhotoList photos;
    Photo raw;
    test::HoldingOps ops;
    std::unique_ptr<KerravineApp> app;

    QuitScene() {
        fs::create_directories(card);
        fs::create_directories(backup);
        LibrarySession session;
        for (int i = 0; i < 3; ++i) {
            const fs::path p = card / ("IMG_000" + std::to_string(i) + ".JPG");
            const std::string bytes(4096 + i, char('a' + i));  // distinct: none is skipped as a copy
            test::writeFile(p, bytes);
            photos.append(Photo{url(p), int64_t(bytes.size()), 4, 3, test::kMay2024});
        }
        test::writeFilmTestPhoto(card / "IMG_0100.DNG");
        raw = Photo{url(card / "IMG_0100.DNG"), int64_t(fs::file_size(card / "IMG_0100.DNG")), 480, 320, test::kMay2024};
        session.folders = {url(card)};
        session.photos = photos;
        session.photos.append(raw);
        session.reviewMarks = ReviewMarks{};
        SessionStore::save(session, library);

        app = std::make_unique<KerravineApp>(library);
        ArchiveViewOptions options;
        options.chooseFolder = [this](QWidget*, const std::optional<FileUrl>&) { return std::optional(url(backup)); };
        options.ops = &ops;
        app->setArchiveOptions(std::move(options));
        app->showMainWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window()));
        EXPECT_TRUE(test::waitUntil([this] {
            return !model().busy() && model().availabilityChecked() && model().availablePhotos().size() == 4;
        }));
        // A change the quit must write: still inside its debounce when the quit comes.
        model().mark({photos[0]}, ReviewDecision::keep);
    }
    ~QuitScene() {
        ops.released = true;  // a held run must not outlive the scene
        app.reset();
    }

    LibraryModel& model() { return app->model(); }
    MainWindow* window() { return app->mainWindow(); }

    // Brings `w` forward and waits until it has the keyboard focus.
    static bool focus(QWidget* w) {
        if (!w || !QTest::qWaitForWindowExposed(w)) return false;
        w->raise();
        w->activateWindow();
        return QTest::qWaitForWindowActive(w) && QApplication::activeWindow() == w;
    }
    // Ctrl+Q as the window system delivers it to the focused window.
    // Only the press: the quit may close and delete that window on the way, and a test's
    // direct call, unlike the window system, would hand the release to the deleted window.
    static void pressQuitKey() { QTest::keyPress(QGuiApplication::focusWindow(), Qt::Key_Q, Qt::ControlModifier); }

    // Runs the event loop with `trigger` on its first turn; the code it ended with, or -1
    // when the quit path never ended it.
    static int quitWith(const std::function<void()>& trigger) {
        QObject guard;
        bool timedOut = false;
        QTimer::singleShot(0, &guard, trigger);
        QTimer::singleShot(30000, &guard, [&timedOut] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        const int code = QCoreApplication::exec();
        return timedOut ? -1 : code;
    }

    // The library on disk holds the change made before the quit.
    bool libraryWritten() const {
        const LibrarySession saved = SessionStore::load(library);
        if (!saved.reviewMarks) return false;
        auto mark = saved.reviewMarks->constFind(photos[0].url.path());
        return mark != saved.reviewMarks->cend() && mark->decision == ReviewDecision::keep;
    }

    // Opens the import sheet the way the user does: the header's Import.
    ArchiveView* openImportSheet() {
        QPushButton* import = window()->header()->importButton();
        window()->refreshNow();
        if (!import->isEnabled()) return nullptr;
        import->click();
        test::waitUntil([this] { return window()->archiveSheet()->dialog() != nullptr; });
        return qobject_cast<ArchiveView*>(window()->archiveSheet()->dialog());
    }
};

std::vector<fs::path> filesUnder(const fs::path& root) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
}

// What a stopped import left: the report lists exactly the copies on disk, fewer than all
// photos, and no partial copy remains.
void expectStoppedImport(const fs::path& backup, size_t photos) {
    std::vector<fs::path> roots;
    for (const auto& e : fs::directory_iterator(backup)) roots.push_back(e.path());
    ASSERT_EQ(roots.size(), 1u);
    const fs::path report = roots[0] / archive::kReportName;
    ASSERT_TRUE(fs::exists(report));
    const ArchiveReport onDisk = ArchiveReport::fromJson(test::readFile(report));
    std::set<fs::path> listed;
    for (const ArchiveItem& item : onDisk.copied) listed.insert(item.destination.fsPath());
    std::set<fs::path> copies;
    for (const fs::path& f : filesUnder(backup)) {
        EXPECT_FALSE(archive::isPartialName(f.filename().native())) << f;
        if (f != report) copies.insert(f);
    }
    EXPECT_EQ(listed, copies);
    EXPECT_GE(copies.size(), 1u);
    EXPECT_LT(copies.size(), photos);
}

// Every window and sheet, focused, then Ctrl+Q.
TEST(QuitTriggers, CtrlQInEveryWindowRunsTheQuitPath) {
    struct Case {
        const char* name;
        std::function<QWidget*(QuitScene&)> open;  // the window that gets the focus
    } cases[] = {
        {"main window", [](QuitScene& s) -> QWidget* { return s.window(); }},
        {"import sheet", [](QuitScene& s) -> QWidget* { return s.openImportSheet(); }},
        {"compare sheet",
         [](QuitScene& s) -> QWidget* {
             s.model().setSelected({s.photos[0].url, s.photos[1].url});
             s.model().setCompare(true);
             return s.window()->compareSheet()->dialog();
         }},
        {"full-screen viewer",
         [](QuitScene& s) -> QWidget* {
             s.model().openFullscreen(s.photos[1]);
             return FullscreenPhotoController::shared()->window();
         }},
        {"details panel",
         [](QuitScene& s) -> QWidget* {
             s.model().showDetails(s.photos[1]);
             return PhotoDetailsController::shared()->panel();
         }},
        {"film editor",
         [](QuitScene& s) -> QWidget* {
             s.app->filmEditors()->show(s.raw);
             FilmEditorWindow* editor = s.app->filmEditors()->windowFor(s.raw.url);
             // Loaded, so no render is left running when the application goes.
             if (editor) test::waitUntil([editor] { return editor->model().loaded(); }, 60000);
             return editor;
         }},
        {"film export panel",
         [](QuitScene& s) -> QWidget* {
             s.app->filmEditors()->show(s.raw);
             FilmEditorWindow* editor = s.app->filmEditors()->windowFor(s.raw.url);
             if (!editor || !test::waitUntil([editor] { return editor->model().preview().has_value(); }, 60000))
                 return nullptr;
             editor->model().exportPhoto();
             return editor->exportPicker()->dialog();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuitScene s;
        QWidget* focused = c.open(s);
        ASSERT_TRUE(QuitScene::focus(focused));
        EXPECT_EQ(QuitScene::quitWith(&QuitScene::pressQuitKey), 0);
        EXPECT_TRUE(s.libraryWritten());
    }
}

// A quit while copying stops the run after the photo being copied and waits for its report;
// the sheet need not be closed first, by Ctrl+Q or by the main window's close button.
TEST(QuitTriggers, AQuitDuringAnImportStopsItAndWaitsForTheReport) {
    struct Case {
        const char* name;
        std::function<void(QuitScene&)> trigger;
    } cases[] = {
        {"Ctrl+Q in the sheet", [](QuitScene&) { QuitScene::pressQuitKey(); }},
        {"the main window closed", [](QuitScene& s) { s.window()->close(); }},
        {"the window manager closes the blocked main window",
         [](QuitScene& s) { EXPECT_TRUE(s.window()->takeBlockedClose(s.window()->winId())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuitScene s;
        s.ops.holdAt = 2;  // the first photo is copied, the second is being copied
        ArchiveView* sheet = s.openImportSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QuitScene::focus(sheet));
        sheet->chooseDestination();
        sheet->importButton()->click();
        ASSERT_TRUE(test::waitUntil([&s] { return s.ops.held.load(); }));
        ASSERT_TRUE(s.window()->blockedBySheet());
        const int code = QuitScene::quitWith([&] {
            c.trigger(s);
            // The copy in progress goes on to its end, once the quit has asked the run to stop:
            // a close from the window system reaches the quit path on the next turn.
            QTimer::singleShot(0, [&s] { s.ops.released = true; });
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(s.libraryWritten());
        expectStoppedImport(s.backup, size_t(s.photos.size()));
    }
}

TEST(QuitTriggers, TheMenusQuitRunsTheQuitPath) {
    QuitScene s;
    QAction* quit = s.window()->quitAction();
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(QuitScene::quitWith([quit] { quit->trigger(); }), 0);
    EXPECT_TRUE(s.libraryWritten());
}

TEST(QuitTriggers, ClosingTheMainWindowOverAnIdleImportSheetQuits) {
    QuitScene s;
    ArchiveView* sheet = s.openImportSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QuitScene::focus(sheet));
    ASSERT_TRUE(s.window()->blockedBySheet());
    EXPECT_EQ(QuitScene::quitWith([&s] { s.window()->close(); }), 0);
    EXPECT_TRUE(s.libraryWritten());
}

// The window manager's close request is taken only for the main window while a sheet
// blocks it: otherwise Qt delivers it as the close button's event.
TEST(QuitTriggers, ABlockedCloseIsTakenOnlyForTheBlockedMainWindow) {
    QuitScene s;
    bool quit = false;
    s.app->lifecycle().setQuitFunction([&quit] { quit = true; });
    MainWindow* w = s.window();
    EXPECT_FALSE(w->takeBlockedClose(w->winId()));
    ArchiveView* sheet = s.openImportSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(w->blockedBySheet());
    EXPECT_FALSE(w->takeBlockedClose(sheet->winId()));
    sheet->doneButton()->click();
    ASSERT_TRUE(test::waitUntil([w] { return !w->blockedBySheet(); }));
    EXPECT_FALSE(w->takeBlockedClose(w->winId()));

    sheet = s.openImportSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(w->takeBlockedClose(w->winId()));
    EXPECT_TRUE(test::waitUntil([&quit] { return quit; }));
    EXPECT_TRUE(s.libraryWritten());
}

}  // namespace
}  // namespace kerravine
