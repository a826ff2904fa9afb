/*
 * Checks how editor windows are opened, shared, closed and moved to a new file name, and which
 * path the export dialog hands back. The controller tests run over a fake store, a fake renderer
 * and a hand-driven clock, so a load or a debounce moves on only when the test says so. The rename
 * test uses the real store actor in a temporary folder, because its point is what ends up in the
 * JSON file. The dialog tests open the picker without an editor and collect its answers in a
 * vector, where an empty optional stands for a cancelled panel.
 */
#include "film/editor/FakeFilmServices.h"
#include "film/editor/FilmEditStoreActor.h"
#include "film/editor/FilmEditorModel.h"
#include "platform/Scheduler.h"
#include "support/TestUtil.h"
#include "ui/film/FilmEditorController.h"
#include "ui/film/FilmEditorView.h"
#include "ui/film/FilmEditorWindow.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace kerravine {
namespace {

// Fills in the url alone; the other fields keep their defaults. The optional is dereferenced
// unchecked, so p must be a path that fromFsPath can turn into a URL.
Photo photoAt(const std::filesystem::path& p) {
    Photo photo;
    photo.url = *FileUrl::fromFsPath(p);
    return photo;
}

// Declaration order matters: editors is built from the three members above it, and reverse
// destruction takes it down before them. Each test gets a new fixture, so load and editor counts
// start from zero.
class FilmEditorControllerTest : public ::testing::Test {
protected:
    test::FakeEditStore store;
    test::FakeRenderer engine;
    ManualScheduler clock;
    FilmEditorController editors{store, engine, clock, nullptr};
};

TEST_F(FilmEditorControllerTest, OnlyRawPhotosOpen) {
    // The test creates none of these files, so the name has to decide. Case plays no part: RAF and
    // raf both open below, while HEIC is turned away even in capitals.
    for (const char* name : {"/p/a.jpg", "/p/a.HEIC", "/p/a.png", "/p/noext"}) editors.show(photoAt(name));
    EXPECT_EQ(editors.editorCount(), 0u);
    editors.show(photoAt("/p/a.RAF"));
    editors.show(photoAt("/p/b.raf"));
    EXPECT_EQ(editors.editorCount(), 2u);
}

TEST_F(FilmEditorControllerTest, OneWindowPerFileAndItIsNotRestarted) {
    editors.show(photoAt("/p/a.CR3"));
    // Without its dot segments this path is /p/a.CR3 again, so the second call must find the first
    // window. A load count still at 1 shows that the open editor was not started over.
    editors.show(photoAt("/p/./x/../a.CR3"));
    EXPECT_EQ(editors.editorCount(), 1u);
    EXPECT_EQ(store.loads, 1);
    FilmEditorWindow* w = editors.windowFor(*FileUrl::fromPath("/p/a.CR3"));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Film"));
    EXPECT_EQ(w->minimumSize(), QSize(900, 640));
    EXPECT_EQ(w->size(), QSize(1100, 760));
    EXPECT_TRUE(w->isVisible());
}

TEST_F(FilmEditorControllerTest, ALinkAndItsTargetShareAWindow) {
    test::TempDir dir;
    test::writeFile(dir / "real.DNG", "x");
    // Two different paths lead to one file, so comparing path text would give two windows. The
    // files are really on disk because a link can only be resolved there.
    std::filesystem::create_symlink(dir / "real.DNG", dir / "link.DNG");
    editors.show(photoAt(dir / "link.DNG"));
    editors.show(photoAt(dir / "real.DNG"));
    EXPECT_EQ(editors.editorCount(), 1u);
}

TEST_F(FilmEditorControllerTest, ClosingSavesAndReopeningMakesANewModel) {
    store.snapshot.stamp = store.current;
    editors.show(photoAt("/p/a.CR3"));
    FilmEditorWindow* w = editors.windowFor(*FileUrl::fromPath("/p/a.CR3"));
    // The fake store holds its replies until they are run, so the model counts as loaded only
    // after this line.
    store.replies.runAll();
    FilmEditorModel* first = &w->model();
    ASSERT_TRUE(first->loaded());
    FilmSettings s = first->settings();
    s.halation = 0.7;
    first->setSettings(s);
    // The window leaves the controller's count during close(), but its deletion may come later
    // from the event loop. The QPointer turns null at that moment; w and first must not be used
    // after the close.
    QPointer<FilmEditorWindow> guard(w);
    w->close();
    EXPECT_EQ(editors.editorCount(), 0u);
    // The clock is never advanced in this test, so the debounce cannot have fired: the one save
    // comes from closing.
    ASSERT_EQ(store.saves.size(), 1u);
    EXPECT_EQ(store.saves[0].settings.halation, 0.7);
    EXPECT_TRUE(test::waitUntil([&] { return guard.isNull(); }));
    editors.show(photoAt("/p/a.CR3"));
    // Going from 1 load to 2 shows that the reopened editor read its settings again and did not
    // take up the closed model.
    EXPECT_EQ(store.loads, 2);
    EXPECT_EQ(editors.editorCount(), 1u);
}

TEST_F(FilmEditorControllerTest, ClosingAnUnknownWindowChangesNothing) {
    editors.show(photoAt("/p/a.CR3"));
    test::FakeEditStore otherStore;
    // This window is built by hand over a second store, so the controller has no entry for it. Its
    // closing must leave the entry of a.CR3 alone.
    FilmEditorModel stray(photoAt("/p/b.CR3"), otherStore, engine, clock);
    FilmEditorWindow unknown(stray, nullptr);
    unknown.show();
    unknown.close();
    EXPECT_EQ(editors.editorCount(), 1u);
}

TEST_F(FilmEditorControllerTest, CloseAllAndCloseEditor) {
    editors.show(photoAt("/p/a.CR3"));
    editors.show(photoAt("/p/b.NEF"));
    editors.closeEditor(*FileUrl::fromPath("/p/a.CR3"));
    EXPECT_EQ(editors.editorCount(), 1u);
    EXPECT_FALSE(editors.windowFor(*FileUrl::fromPath("/p/a.CR3")));
    editors.closeAll();
    EXPECT_EQ(editors.editorCount(), 0u);
}

}  // namespace
}  // namespace kerravine

namespace kerravine {
namespace {

// The photo is renamed while its editor holds an unsaved change: the entry moves and the
// change lands under the new name.
TEST(FilmEditorRename, AdjustmentsFollowTheRenamedFile) {
    test::TempDir dir;
    test::writeFile(dir / "old.NEF", "raw bytes");
    const FileUrl oldUrl = *FileUrl::fromFsPath(dir / "old.NEF");
    const FileUrl newUrl = *FileUrl::fromFsPath(dir / "new.NEF");
    // Held by pointer so that the test can end the actor before the file is read again. editors
    // was given a reference to it and lives on, so no editor may be open by then.
    auto store = std::make_unique<FilmEditStoreActor>(dir / "film-edits.json");
    test::FakeRenderer engine;
    ManualScheduler clock;
    FilmEditorController editors(*store, engine, clock, nullptr);
    editors.show(photoAt(dir / "old.NEF"));
    FilmEditorModel& model = editors.windowFor(oldUrl)->model();
    ASSERT_TRUE(test::waitUntil([&] { return model.loaded(); }));
    FilmSettings s = model.settings();
    s.exposure = -1;  // saved under the old name
    model.setSettings(s);
    // Releases the first change, -1. The file is read as soon as the preview has been requested,
    // so the save has to be on disk before the engine is asked to render.
    clock.advance(FilmEditorModel::kDebounceMsecs);
    ASSERT_TRUE(test::waitUntil([&] { return engine.previews.size() == 1u; }));
    ASSERT_NE(test::readFile(dir / "film-edits.json").find("old.NEF"), std::string::npos);
    s.exposure = -2;
    model.setSettings(s);  // still in its debounce when the rename comes
    std::filesystem::rename(dir / "old.NEF", dir / "new.NEF");
    // The store's entry moves first, then the controller closes the editor, whose pending -2 must
    // go to newUrl. Saved under oldUrl it would bring old.NEF back into the JSON, which the last
    // check rules out. model is not to be used from here on.
    store->move(oldUrl, newUrl);
    editors.photoRenamed(oldUrl, newUrl);
    EXPECT_EQ(editors.editorCount(), 0u);
    ASSERT_TRUE(store->waitForPendingWork(10000));
    store.reset();
    // A second store reads the file from scratch, so the check covers what was written and not
    // what the actor still held in memory.
    FilmEditStore reopened(dir / "film-edits.json");
    EXPECT_EQ(reopened.loadForEditing(dir / "new.NEF").settings.exposure, -2);
    EXPECT_EQ(test::readFile(dir / "film-edits.json").find("old.NEF"), std::string::npos);
}

}  // namespace
}  // namespace kerravine

namespace kerravine {
namespace {

// The extension is looked for in the last path component only: the dot in "/out.d/Print" belongs
// to the folder, so the name still gains ".tif". "Print.TIFF" has one already and keeps its
// capitals.
TEST(FileDialogExportPicker, OnlyANameWithoutExtensionGetsTif) {
    const std::pair<const char*, const char*> cases[] = {
        {"/out/Print", "/out/Print.tif"},
        {"/out/Print.tif", "/out/Print.tif"},
        {"/out/Print.TIFF", "/out/Print.TIFF"},
        // Left for the engine to refuse, never a second file "Print.png.tif".
        {"/out/Print.png", "/out/Print.png"},
        {"/out.d/Print", "/out.d/Print.tif"},
    };
    for (const auto& [typed, written] : cases)
        EXPECT_EQ(FileDialogExportPicker::withTiffSuffix(QString::fromUtf8(typed)), std::filesystem::path(written)) << typed;
}

// Not the process's working folder: the photo's, then the folder chosen last while it exists.
TEST(FileDialogExportPicker, OpensInThePhotosFolderThenInTheLastOneChosen) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "Card");
    std::filesystem::create_directories(dir / "Prints");
    // Shared by both pickers: a folder chosen in one becomes the starting folder of the other.
    auto folders = std::make_shared<ExportFolders>();
    QWidget window;
    FileDialogExportPicker picker(&window, dir / "Card/IMG_0042.CR3", folders);
    FileDialogExportPicker other(&window, dir / "Card/IMG_0043.CR3", folders);
    auto shownFolder = [](FileDialogExportPicker& p) {
        return std::filesystem::path(QFile::encodeName(p.dialog()->directory().absolutePath()).toStdString());
    };
    std::vector<std::optional<std::filesystem::path>> answers;
    auto record = [&answers](auto p) { answers.push_back(p); };

    picker.open(QStringLiteral("IMG_0042-film.tif"), record);
    EXPECT_EQ(shownFolder(picker), dir / "Card");
    // Selecting a path in another folder stands in for browsing there. The name has no extension,
    // so the answer below ends in ".tif".
    picker.dialog()->selectFile(QString::fromStdString((dir / "Prints/Print").native()));
    // QFileDialog makes accept() protected, while QDialog's is public; the call is virtual, so the
    // file dialog's own version still runs.
    static_cast<QDialog*>(picker.dialog())->accept();  // as "Export" does
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::optional(dir / "Prints/Print.tif"));

    // Another editor's panel follows the same memory.
    other.open(QStringLiteral("IMG_0043-film.tif"), record);
    EXPECT_EQ(shownFolder(other), dir / "Prints");
    other.cancel();
    // remove() deletes only an empty folder, which works because the picker answers with a path
    // and writes nothing. With the remembered folder gone, the next panel falls back to the
    // photo's.
    std::filesystem::remove(dir / "Prints");
    other.open(QStringLiteral("IMG_0043-film.tif"), record);
    EXPECT_EQ(shownFolder(other), dir / "Card");
    other.cancel();
}

TEST(FileDialogExportPicker, TheSavePanel) {
    QWidget window;
    FileDialogExportPicker picker(&window);
    std::vector<std::optional<std::filesystem::path>> answers;
    picker.open(QStringLiteral("IMG_0042-film.tif"), [&answers](auto p) { answers.push_back(p); });
    ASSERT_TRUE(picker.dialog());
    EXPECT_EQ(picker.dialog()->windowTitle(), QStringLiteral("Export Photo"));
    EXPECT_EQ(picker.dialog()->labelText(QFileDialog::Accept), QStringLiteral("Export"));
    EXPECT_EQ(picker.dialog()->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(picker.dialog()->defaultSuffix(), QStringLiteral("tif"));
    // Cancelling answers too, exactly once and with an empty optional, so the caller learns that
    // the panel is finished.
    picker.cancel();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
}

}  // namespace
}  // namespace kerravine
