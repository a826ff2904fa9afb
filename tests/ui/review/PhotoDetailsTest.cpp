#include "ui/review/PhotoDetailsController.h"
#include "ui/review/PhotoDetailsView.h"
#include "ui/review/PhotoThumbnail.h"
#include "ui/review/RenamePhotoView.h"

#include "ViewerFixture.h"
#include "ui/kit/FileRevealer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace kerravine {
namespace {

using test::FakeThumbnails;
using test::PhotoSpec;
using test::ViewerLibrary;

class RecordingRevealer : public FileRevealer {
public:
    std::optional<QString> reveal(const FileUrl& file) override {
        revealed.append(file);
        return failure;
    }
    std::optional<QString> failure;  // what the desktop answers; none: shown
    QList<FileUrl> revealed;
};

struct Details {
    ViewerLibrary lib;
    FakeThumbnails thumbs;
    RecordingRevealer revealer;
    std::unique_ptr<PhotoDetailsView> view;
    explicit Details(const QList<PhotoSpec>& specs) : lib(specs) {
        view = std::make_unique<PhotoDetailsView>(*lib.model, PhotoDetailsServices{&thumbs, &revealer});
        view->resize(320, 650);
        view->show();
    }
    QString value(const char* title) const { return view->value(QString::fromUtf8(title))->text(); }
};

TEST(PhotoDetailsView, SaysSelectAPhotoWithoutADetailPhoto) {
    Details d({{QStringLiteral("a.jpg")}});
    EXPECT_TRUE(d.view->showsPlaceholder());
    EXPECT_EQ(d.view->placeholder()->text(), QStringLiteral("Select a photo"));
    d.lib.select(d.lib.photos[0]);
    EXPECT_FALSE(d.view->showsPlaceholder());
    d.lib.model->setSelected({});
    EXPECT_TRUE(d.view->showsPlaceholder());
}

TEST(PhotoDetailsView, RowsDescribeThePhoto) {
    struct Case {
        PhotoSpec file;
        const char* dimensions;
        const char* size;
        const char* format;
        const char* date;
    };
    const Case cases[] = {
        {{QStringLiteral("big.JPG"), 12'345'678, 6000, 4000, std::nullopt}, "6000 × 4000", "12.3 MB", "JPG", "Unknown"},
        {{QStringLiteral("small.jpg"), 999, 640, 480, test::referenceDate(2024, 1, 5, 15, 4)}, "640 × 480", "999 bytes", "JPG",
         "Jan 5, 2024 at 3:04 PM"},
        {{QStringLiteral("phone.heic"), 2'000'000, 4032, 3024, std::nullopt}, "4032 × 3024", "2 MB", "HEIC", "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.name.toStdString());
        Details d({c.file});
        d.lib.select(d.lib.photos[0]);
        EXPECT_EQ(d.view->nameText(), c.file.name);
        EXPECT_EQ(d.value("Dimensions"), QString::fromUtf8(c.dimensions));
        EXPECT_EQ(d.value("Size"), QString::fromUtf8(c.size));
        EXPECT_EQ(d.value("Format"), QString::fromUtf8(c.format));
        EXPECT_EQ(d.value("Date Taken"), QString::fromUtf8(c.date));
        EXPECT_EQ(d.view->pathText(), d.lib.photos[0].url.path());
        EXPECT_TRUE(d.view->nameView()->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_TRUE(d.view->pathView()->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_TRUE(d.view->pathView()->isReadOnly());
    }
}

TEST(PhotoDetailsView, MarkRowFollowsTheDecision) {
    Details d({{QStringLiteral("a.jpg")}});
    d.lib.select(d.lib.photos[0]);
    EXPECT_TRUE(d.view->markRow()->isHidden());
    ASSERT_TRUE(d.lib.setMark(d.lib.photos[0], ReviewDecision::cleanup));
    EXPECT_FALSE(d.view->markRow()->isHidden());
    EXPECT_EQ(d.view->markLabel()->text(), QStringLiteral("Skip"));
    ASSERT_TRUE(d.lib.setMark(d.lib.photos[0], ReviewDecision::keep));
    EXPECT_EQ(d.view->markLabel()->text(), QStringLiteral("Import"));
    ASSERT_TRUE(d.lib.setMark(d.lib.photos[0], std::nullopt));
    EXPECT_TRUE(d.view->markRow()->isHidden());
}

TEST(PhotoDetailsView, FollowsTheSelectionWithoutRebuilding) {
    QList<PhotoSpec> specs;
    for (int i = 0; i < 3; ++i) specs.append({QStringLiteral("IMG_%1.jpg").arg(i), 1, 100 + i, 50});
    Details d(specs);
    d.view->resize(320, 300);  // short enough to scroll
    d.lib.select(d.lib.photos[0]);
    QTextEdit* name = d.view->nameView();
    EXPECT_EQ(name->toPlainText(), QStringLiteral("IMG_0.jpg"));
    d.lib.select(d.lib.photos[2]);
    EXPECT_EQ(name->toPlainText(), QStringLiteral("IMG_2.jpg"));
    EXPECT_EQ(d.value("Dimensions"), QStringLiteral("102 × 50"));
    // Other model changes keep the rows and the scroll position.
    QScrollBar* bar = d.view->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The selectable texts leave the wheel to the panel's scroll area.
    for (QTextEdit* text : {d.view->nameView(), d.view->pathView()}) {
        const QPointF at(5, 5);
        QWheelEvent wheel(at, text->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(text->viewport(), &wheel);
        EXPECT_FALSE(wheel.isAccepted());
    }
    bar->setValue(bar->maximum());
    d.lib.model->setStatus(QStringLiteral("something"));
    d.lib.model->applyAvailability(d.lib.model->availability());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(d.view->nameView(), name);
    // A different photo starts at the top.
    d.lib.select(d.lib.photos[1]);
    EXPECT_EQ(bar->value(), 0);
}

TEST(PhotoDetailsView, ThumbnailIdentityFollowsTheRevision) {
    Details d({{QStringLiteral("a.jpg")}});
    d.lib.select(d.lib.photos[0]);
    const QString first = d.view->thumbnail()->identity();
    EXPECT_EQ(first, d.lib.photos[0].url.path() + QStringLiteral("-0"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.view->thumbnail()->hasImage(); }));
    const int requests = d.thumbs.requests;
    d.lib.model->applyAvailability(d.lib.model->availability());  // no change: no reload
    EXPECT_EQ(d.thumbs.requests, requests);
    d.view->hide();
    EXPECT_FALSE(d.view->thumbnail()->hasImage());
    d.view->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.view->thumbnail()->hasImage(); }));
}

TEST(PhotoDetailsView, RenameIsDisabledWhileBusyOrUnreadable) {
    Details d({{QStringLiteral("a.jpg")}, {QStringLiteral("offline/b.jpg")}});
    d.lib.select(d.lib.photos[0]);
    EXPECT_TRUE(d.view->renameButton()->isEnabled());
    ASSERT_TRUE(d.lib.holdBusy());
    d.lib.select(d.lib.photos[0]);  // a similarity run starts with an empty selection
    ASSERT_FALSE(d.view->showsPlaceholder());
    EXPECT_FALSE(d.view->renameButton()->isEnabled());
    ASSERT_TRUE(d.lib.release());
    d.lib.select(d.lib.photos[0]);  // a finished run clears the selection
    EXPECT_TRUE(d.view->renameButton()->isEnabled());

    d.lib.select(d.lib.photos[1]);
    ASSERT_EQ(d.view->nameText(), QStringLiteral("b.jpg"));
    EXPECT_FALSE(d.view->renameButton()->isEnabled());
    // Reveal still works for an offline photo.
    EXPECT_TRUE(d.view->revealButton()->isEnabled());
    QTest::mouseClick(d.view->revealButton(), Qt::LeftButton);
    ASSERT_EQ(d.revealer.revealed.size(), 1);
    EXPECT_EQ(d.revealer.revealed.front(), d.lib.photos[1].url);
}

// Told over the panel that asked, not in the main window's status line behind it.
TEST(PhotoDetailsView, ARevealThatFailsSaysSoOverThePanel) {
    Details d({{QStringLiteral("a.jpg")}});
    d.lib.select(d.lib.photos[0]);
    const QString status = d.lib.model->status();
    QTest::mouseClick(d.view->revealButton(), Qt::LeftButton);
    EXPECT_EQ(d.view->revealAlert(), nullptr);

    const QString failure = QStringLiteral("Could not show a.jpg in the File Manager: no file manager answered");
    d.revealer.failure = failure;
    QTest::mouseClick(d.view->revealButton(), Qt::LeftButton);
    QMessageBox* alert = d.view->revealAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), failure);
    EXPECT_EQ(alert->parentWidget(), d.view->window());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(d.lib.model->status(), status);
    alert->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(test::waitUntil([&] { return d.view->revealAlert() == nullptr; }));
    EXPECT_EQ(d.revealer.revealed.size(), 2);
}

TEST(PhotoDetailsView, FollowsARename) {
    Details d({{QStringLiteral("a.jpg")}});
    d.lib.select(d.lib.photos[0]);
    QTest::mouseClick(d.view->renameButton(), Qt::LeftButton);
    RenamePhotoView* sheet = d.view->renameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("a"));
    sheet->nameField()->setText(QStringLiteral("Harbour"));
    QTest::mouseClick(sheet->renameButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.view->renameSheet() == nullptr; }));
    EXPECT_EQ(d.view->nameText(), QStringLiteral("Harbour.jpg"));
    EXPECT_TRUE(d.view->pathText().endsWith(QStringLiteral("/Photos/Harbour.jpg")));
    EXPECT_TRUE(d.view->thumbnail()->identity().endsWith(QStringLiteral("Harbour.jpg-1")));
}

TEST(PhotoDetailsPanel, DefaultFrameStaysInsideTheVisibleArea) {
    struct Case {
        QRect available;
        int title;
        QRect frame;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, 30, {1580, 0, 320, 680}},
        {{0, 25, 1920, 1055}, 30, {1580, 25, 320, 680}},
        {{0, 0, 800, 600}, 0, {460, 0, 320, 600}},     // short: shrinks to fit
        {{0, 0, 800, 600}, 30, {460, 0, 320, 600}},
        {{100, 0, 800, 300}, 30, {560, 0, 320, 430}},  // never below the minimum height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.available.height() << " high, title " << c.title);
        EXPECT_EQ(PhotoDetailsPanel::defaultFrame(c.available, c.title), c.frame);
    }
}

TEST(PhotoDetailsController, ShowsOnePanelAndANewOneAfterClosing) {
    ViewerLibrary lib({{QStringLiteral("a.jpg")}});
    FakeThumbnails thumbs;
    PhotoDetailsController* controller = PhotoDetailsController::shared();
    controller->show(*lib.model, {&thumbs, nullptr});
    QPointer<PhotoDetailsPanel> first = controller->panel();
    ASSERT_TRUE(first);
    controller->show(*lib.model, {&thumbs, nullptr});
    EXPECT_EQ(controller->panel(), first.data());
    int panels = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) panels += qobject_cast<PhotoDetailsPanel*>(w) != nullptr;
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Details"));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(first->minimumSize(), QSize(280, 400));
    // The offscreen screen is 800 x 600: the panel is kept inside it.
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(first->frameGeometry().x(), avail.x() + avail.width() - 340);
    EXPECT_GE(first->frameGeometry().y(), avail.y());
    EXPECT_LE(first->frameGeometry().bottom(), avail.bottom());

    first->move(10, 10);
    first->close();
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));  // deleted, not kept
    controller->show(*lib.model, {&thumbs, nullptr});
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_EQ(controller->panel()->frameGeometry().x(), avail.x() + avail.width() - 340);
    controller->discard();
    EXPECT_EQ(controller->panel(), nullptr);
}

TEST(PhotoDetailsController, HidesWhileTheApplicationIsInactive) {
    ViewerLibrary lib({{QStringLiteral("a.jpg")}});
    PhotoDetailsController* controller = PhotoDetailsController::shared();
    controller->show(*lib.model, {});
    QPointer<PhotoDetailsPanel> panel = controller->panel();
    ASSERT_TRUE(panel && panel->isVisible());
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(controller->panel(), panel.data());  // hidden, not closed
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(panel->isVisible());
    controller->discard();
}

}  // namespace
}  // namespace kerravine
