/*
 * Checks the order in which revealing a file tries its options: the file manager shows the file,
 * else its folder is opened, else a failure text is returned. A subclass records both desktop
 * calls and gives the answers set by each table row, so the test can compare exactly which calls
 * were made and nothing opens on screen.
 */
#include "ui/kit/FileRevealer.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace kerravine;
using test::TempDir;

namespace {

class FakeDesktop : public FileRevealer {
public:
    bool fileManagerAnswers = true;
    bool openerWorks = true;
    QList<QUrl> shown, opened;

protected:
    bool showItemInFileManager(const QUrl& file) override {
        shown.append(file);
        return fileManagerAnswers;
    }
    bool openFolder(const QUrl& folder) override {
        opened.append(folder);
        return openerWorks;
    }
};

}  // namespace

TEST(FileRevealer, ShowsTheFileThenFallsBackToItsFolderThenReportsTheFailure) {
    TempDir dir;
    // The space in the name checks that the URL passed on equals the one Qt builds from the same
    // path.
    test::writeFile(dir / "a b.jpg", "x");
    const FileUrl file = *FileUrl::fromFsPath(dir / "a b.jpg");
    const QUrl fileUrl = QUrl::fromLocalFile(QString::fromStdString((dir / "a b.jpg").native()));
    const QUrl folderUrl = QUrl::fromLocalFile(QString::fromStdString(dir.path().native()));
    struct Case {
        const char* name;
        bool exists, fileManager, opener;
        bool showsFile;
        bool opensFolder;
        bool fails;
    } cases[] = {
        {"file manager shows the file", true, true, true, true, false, false},
        {"no file manager: the folder opens", true, false, true, true, true, false},
        {"neither: the failure is told", true, false, false, true, true, true},
        {"a file that is gone: its folder opens", false, true, true, false, true, false},
        {"a file that is gone, no opener", false, true, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop;
        desktop.fileManagerAnswers = c.fileManager;
        desktop.openerWorks = c.opener;
        // gone.jpg is never created. Those rows have a file manager that would answer, yet it must
        // not be asked: shown stays empty and the folder is opened directly.
        const FileUrl target = c.exists ? file : *FileUrl::fromFsPath(dir / "gone.jpg");
        // No value means success, so it becomes an empty string for the checks below.
        const QString failure = desktop.reveal(target).value_or(QString());
        EXPECT_EQ(desktop.shown, c.showsFile ? QList<QUrl>{fileUrl} : QList<QUrl>{});
        EXPECT_EQ(desktop.opened, c.opensFolder ? QList<QUrl>{folderUrl} : QList<QUrl>{});
        EXPECT_EQ(failure.isEmpty(), !c.fails) << failure.toStdString();
        if (c.fails) {
            EXPECT_TRUE(failure.contains(target.fileName()));
        }
    }
}
