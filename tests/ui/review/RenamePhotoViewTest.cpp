#include "ui/review/RenamePhotoView.h"

#include "ViewerFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace kerravine {
namespace {

using test::ViewerLibrary;

struct Sheet {
    ViewerLibrary lib{{{QStringLiteral("IMG_1.JPG")}, {QStringLiteral("IMG_2.JPG")}}};
    std::unique_ptr<RenamePhotoView> view;
    Sheet() {
        view = std::make_unique<RenamePhotoView>(*lib.model, lib.photos[0], lib.photos[0].url.stem());
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void type(const QString& text) {
        view->nameField()->clear();
        QTest::keyClicks(view->nameField(), text);
    }
};

TEST(RenamePhotoView, ProposesTheStemAndShowsTheExtension) {
    Sheet s;
    EXPECT_EQ(s.view->nameField()->text(), QStringLiteral("IMG_1"));
    EXPECT_TRUE(s.view->findChildren<QLabel*>().size() > 0);
    bool extensionShown = false;
    for (QLabel* l : s.view->findChildren<QLabel*>()) extensionShown |= l->text() == QStringLiteral(".JPG");
    EXPECT_TRUE(extensionShown);
    EXPECT_TRUE(s.view->renameButton()->isDefault());
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.view->nameField()->hasFocus(); }));
}

TEST(RenamePhotoView, RenameIsDisabledForAnEmptyTrimmedName) {
    Sheet s;
    for (const char* text : {"", "   ", " \t "}) {
        s.view->nameField()->setText(QString::fromUtf8(text));
        EXPECT_FALSE(s.view->renameButton()->isEnabled()) << '"' << text << '"';
    }
    s.view->nameField()->setText(QStringLiteral("  Beach  "));
    EXPECT_TRUE(s.view->renameButton()->isEnabled());
}

TEST(RenamePhotoView, ReturnRenamesAndCloses) {
    Sheet s;
    QSignalSpy accepted(s.view.get(), &QDialog::accepted);
    s.type(QStringLiteral("  Beach Day "));
    QTest::keyClick(s.view->nameField(), Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_FALSE(s.view->isVisible());
    const auto renamed = s.lib.dir / "Photos" / "Beach Day.JPG";
    EXPECT_TRUE(std::filesystem::exists(renamed));
    EXPECT_FALSE(std::filesystem::exists(s.lib.photos[0].url.fsPath()));
    EXPECT_EQ(s.lib.model->photos().front().url, test::url(renamed));
}

TEST(RenamePhotoView, RefusalsStayInTheSheetInRed) {
    struct Case {
        const char* stem;
        const char* message;
    };
    const Case cases[] = {
        {".hidden", "Enter a valid filename without / or :."},
        {"a/b", "Enter a valid filename without / or :."},
        {"a:b", "Enter a valid filename without / or :."},
        {"IMG_2", "A file with this name already exists."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        Sheet s;
        QSignalSpy accepted(s.view.get(), &QDialog::accepted);
        s.type(QString::fromUtf8(c.stem));
        QTest::mouseClick(s.view->renameButton(), Qt::LeftButton);
        EXPECT_EQ(accepted.count(), 0);
        EXPECT_TRUE(s.view->isVisible());
        EXPECT_TRUE(s.view->errorLabel()->isVisible());
        EXPECT_EQ(s.view->errorLabel()->text(), QString::fromUtf8(c.message));
        EXPECT_TRUE(s.view->errorLabel()->wordWrap());
        EXPECT_EQ(s.view->errorLabel()->palette().color(QPalette::WindowText).red(), 215);
        EXPECT_TRUE(std::filesystem::exists(s.lib.photos[0].url.fsPath()));
        EXPECT_TRUE(std::filesystem::exists(s.lib.photos[1].url.fsPath()));
        // Editing keeps the message until the next attempt.
        QTest::keyClicks(s.view->nameField(), QStringLiteral("x"));
        EXPECT_EQ(s.view->errorLabel()->text(), QString::fromUtf8(c.message));
    }
}

TEST(RenamePhotoView, TheSameNameSucceedsWithoutTouchingTheFile) {
    Sheet s;
    QSignalSpy accepted(s.view.get(), &QDialog::accepted);
    s.view->nameField()->setText(QStringLiteral(" IMG_1 "));
    s.view->attemptRename();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_TRUE(std::filesystem::exists(s.lib.photos[0].url.fsPath()));
}

TEST(RenamePhotoView, EscapeCancels) {
    Sheet s;
    QSignalSpy rejected(s.view.get(), &QDialog::rejected);
    QTest::keyClick(s.view->nameField(), Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_TRUE(std::filesystem::exists(s.lib.photos[0].url.fsPath()));
}

TEST(RenamePhotoView, BusyDisablesRenameAndTheModelRefusesWhileBusy) {
    Sheet s;
    s.type(QStringLiteral("Beach"));
    ASSERT_TRUE(s.view->renameButton()->isEnabled());
    ASSERT_TRUE(s.lib.holdBusy());
    EXPECT_FALSE(s.view->renameButton()->isEnabled());
    // Return presses only an enabled default button.
    QSignalSpy accepted(s.view.get(), &QDialog::accepted);
    QTest::keyClick(s.view->nameField(), Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_FALSE(s.view->errorLabel()->isVisible());
    // The library turned busy between opening and pressing.
    s.view->attemptRename();
    EXPECT_EQ(s.view->errorLabel()->text(), QStringLiteral("Please wait for the current task to finish."));
    EXPECT_TRUE(s.view->isVisible());
    ASSERT_TRUE(s.lib.release());
    EXPECT_TRUE(s.view->renameButton()->isEnabled());
}

}  // namespace
}  // namespace kerravine
