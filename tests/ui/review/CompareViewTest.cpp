/*
 * Opens the compare sheet over painted originals and a fake library, then clicks and types and
 * checks the marks requested, the pane states and the texts. A button or shortcut leads the view
 * to FakeLibrary::mark(), which just records the request; the view shows the new mark after
 * apply() stores it and emits changed(). Opening an original goes through a callback of the
 * fixture, whose answer a test sets with `opens`.
 */
#include "ui/review/CompareView.h"

#include "ReviewFixture.h"
#include "platform/image/ImageFixtures.h"
#include "support/TestUtil.h"
#include "ui/review/OriginalPane.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace kerravine {
namespace {

using test::photoNamed;

// Marks land when the test says so, as the library applies them a moment later.
class FakeLibrary : public CompareLibrary {
public:
    // The defaulted comparison lets tests check a whole list of requests, order included. An empty
    // decision asks for the mark to be cleared.
    struct Request {
        QString name;
        std::optional<ReviewDecision> decision;
        bool operator==(const Request&) const = default;
    };
    // A name without an entry and an entry holding nullopt both read as unmarked.
    std::optional<ReviewDecision> decision(const Photo& photo) const override {
        auto i = marks.find(photo.url.fileName());
        return i == marks.end() ? std::nullopt : i->second;
    }
    void mark(const PhotoList& photos, std::optional<ReviewDecision> decision) override {
        for (const Photo& p : photos) requests.push_back({p.url.fileName(), decision});
    }
    QString status() const override { return statusText; }
    // Replays the full list on each call, since requests are kept for the tests to read. The last
    // request for a name wins, and the status counts every request so far, repeats included.
    void apply() {
        for (const Request& r : requests) marks[r.name] = r.decision;
        statusText = QString::number(requests.size()) + QStringLiteral(" marked");
        Q_EMIT changed();
    }
    std::map<QString, std::optional<ReviewDecision>> marks;
    std::vector<Request> requests;
    QString statusText = QStringLiteral("Ready");
};

class CompareViewTest : public ::testing::Test {
protected:
    CompareViewTest() {
        originals.add("a.jpg", test::quadrants(600, 400));
        originals.add("b.jpg", test::quadrants(400, 600));
    }
    // The view owns the fake library, so `library` is valid only while the returned view lives.
    // The view is also given the fixture's queue and a callback into the fixture, so it must be
    // destroyed before them, as a local of the test body is.
    std::unique_ptr<CompareView> open(PhotoList photos = {photoNamed("a.jpg", 6000, 4000, 12'345'678),
                                                          photoNamed("b.jpg", 4000, 6000, 845'000)}) {
        auto lib = std::make_unique<FakeLibrary>();
        library = lib.get();
        CompareOptions options;
        options.queue = &originals.queue;
        options.open = [this](const QUrl& url) {
            opened.push_back(url);
            return opens;
        };
        auto view = std::make_unique<CompareView>(std::move(lib), std::move(photos), nullptr, options);
        view->show();
        // Shortcuts need an active window, so the view is handed out after it is exposed and
        // activated.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        return view;
    }
    static bool outlined(const CompareView& v, size_t i) { return v.columns()[i].pane->outlined(); }

    test::PaintedOriginals originals;
    FakeLibrary* library = nullptr;
    std::vector<QUrl> opened;
    bool opens = false;  // what the opener answers
};

using Req = FakeLibrary::Request;

// A click on a pane makes its photo the active one, so Ctrl+K goes to a.jpg, and Ctrl+D and Ctrl+U
// after the click go to b.jpg.
TEST_F(CompareViewTest, FirstPhotoIsActiveAndShortcutsMarkTheActivePhoto) {
    auto v = open();
    EXPECT_EQ(v->active()->fileName(), QStringLiteral("a.jpg"));
    EXPECT_TRUE(outlined(*v, 0));
    EXPECT_FALSE(outlined(*v, 1));
    QTest::keyClick(v.get(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(library->requests, (std::vector<Req>{{"a.jpg", ReviewDecision::keep}}));

    QTest::mouseClick(v->columns()[1].pane, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(outlined(*v, 1));
    EXPECT_FALSE(outlined(*v, 0));
    QTest::keyClick(v.get(), Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(v.get(), Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(library->requests, (std::vector<Req>{{"a.jpg", ReviewDecision::keep},
                                                   {"b.jpg", ReviewDecision::cleanup},
                                                   {"b.jpg", std::nullopt}}));
}

TEST_F(CompareViewTest, ColumnButtonsActivateThenMarkOpenLeavesTheActivePhoto) {
    auto v = open();
    // Sets the mark directly and lets apply() announce it; with no requests yet, apply() changes
    // no mark itself.
    library->marks["b.jpg"] = ReviewDecision::cleanup;
    library->apply();
    EXPECT_EQ(v->columns()[1].mark->text(), QStringLiteral("Skip"));
    EXPECT_EQ(v->columns()[0].mark->text(), QStringLiteral("Unmarked"));

    v->columns()[1].clear->click();
    EXPECT_TRUE(outlined(*v, 1));
    EXPECT_EQ(library->requests.back(), (Req{"b.jpg", std::nullopt}));
    EXPECT_EQ(v->columns()[1].mark->text(), QStringLiteral("Skip"));  // until the library applies it
    library->apply();
    EXPECT_EQ(v->columns()[1].mark->text(), QStringLiteral("Unmarked"));

    v->columns()[0].import->click();
    EXPECT_EQ(library->requests.back(), (Req{"a.jpg", ReviewDecision::keep}));
    v->columns()[1].skip->click();
    EXPECT_EQ(library->requests.back(), (Req{"b.jpg", ReviewDecision::cleanup}));
    // Makes the first photo active again, so that the Open click on the second column could be
    // seen to move it.
    v->columns()[0].import->click();
    v->columns()[1].open->click();  // the opener fails; the first stays active
    EXPECT_TRUE(outlined(*v, 0));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QStringLiteral("/photos/b.jpg")));
}

// Said over the sheet that asked; nothing when the file opens.
TEST_F(CompareViewTest, AnOriginalThatNoApplicationOpensSaysSoOverTheSheet) {
    auto v = open();
    v->columns()[1].open->click();
    QMessageBox* alert = v->failureAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), QStringLiteral("Could not open b.jpg: no application answered"));
    EXPECT_EQ(alert->parentWidget(), v.get());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    // The alert may go away some event-loop turns after the click, hence the wait.
    alert->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(test::waitUntil([&] { return v->failureAlert() == nullptr; }));

    // The callback reads `opens` when it is called, so the view that is already open gets the new
    // answer.
    opens = true;
    v->columns()[0].open->click();
    EXPECT_EQ(v->failureAlert(), nullptr);
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(CompareViewTest, FitAndActualResetZoomAndCentreTheSliderClamps) {
    auto v = open();
    // Zoom runs evenly from 1 at the slider's 0 to 8 at its maximum, so 3/7 of the way gives 1 + 7
    // × 3/7 = 4.
    v->slider()->setValue(v->slider()->maximum() * 3 / 7);
    EXPECT_DOUBLE_EQ(v->view().zoom(), 4.0);
    // Moves the centre to a corner, so that the reset to the middle shows.
    v->view().setCenter({0, 1});
    v->actualButton()->click();
    EXPECT_TRUE(v->view().actualPixels());
    EXPECT_DOUBLE_EQ(v->view().zoom(), 1.0);
    EXPECT_EQ(v->view().center(), QPointF(0.5, 0.5));
    EXPECT_EQ(v->slider()->value(), 0);
    v->slider()->setValue(350);  // the slider keeps the mode and the centre
    EXPECT_TRUE(v->view().actualPixels());
    v->fitButton()->click();
    EXPECT_FALSE(v->view().actualPixels());
    EXPECT_DOUBLE_EQ(v->view().zoom(), 1.0);

    // QSlider holds values to its range: -50 becomes the minimum, zoom 1, and 100000 the maximum,
    // zoom 8.
    v->slider()->setValue(-50);
    EXPECT_DOUBLE_EQ(v->view().zoom(), 1.0);
    v->slider()->setValue(100000);
    EXPECT_DOUBLE_EQ(v->view().zoom(), 8.0);
}

TEST_F(CompareViewTest, LayoutCaptionsAndElidedStatus) {
    auto v = open();
    EXPECT_EQ(v->width(), 980);
    for (const CompareView::Column& c : v->columns()) EXPECT_EQ(c.pane->size(), QSize(457, 390));
    // Sizes use decimal units: 12,345,678 bytes read as 12.3 MB and 845,000 as 845 KB.
    EXPECT_EQ(v->columns()[0].caption->text(), QStringLiteral("6000 × 4000 · 12.3 MB"));
    EXPECT_EQ(v->columns()[1].caption->text(), QStringLiteral("4000 × 6000 · 845 KB"));
    EXPECT_EQ(v->columns()[0].open->toolTip(), QStringLiteral("Open Original"));
    EXPECT_EQ(v->slider()->toolTip(), QStringLiteral("Linked zoom"));

    const QString longStatus = QString(QStringLiteral("Could not read a very long folder name ")).repeated(8);
    library->statusText = longStatus;
    // Changing statusText alone tells the view nothing, so the signal is sent by hand. The tooltip
    // must then hold the full text while the label is cut to fit, and the sheet must not widen.
    Q_EMIT library->changed();
    QTest::qWait(0);
    EXPECT_EQ(v->statusLabel()->toolTip(), longStatus);
    EXPECT_LE(v->statusLabel()->width(), 932);
    EXPECT_EQ(v->width(), 980);
}

TEST_F(CompareViewTest, EmptyListDoesNothingAndDoneCloses) {
    // The empty list replaces the two default photos, so no photo is active and Ctrl+U has nothing
    // to mark. The closed dialog still exists in `v` and can be asked for its result.
    auto v = open({});
    EXPECT_FALSE(v->active());
    QTest::keyClick(v.get(), Qt::Key_U, Qt::ControlModifier);
    EXPECT_TRUE(library->requests.empty());
    QTest::keyClick(v.get(), Qt::Key_Escape);
    EXPECT_FALSE(v->isVisible());
    EXPECT_EQ(v->result(), QDialog::Rejected);
}

TEST_F(CompareViewTest, ErrorsStayInTheirPaneAndItsButtonsStillMark) {
    // The failure has to be in place before the view asks for the original.
    originals.fail("b.jpg", OriginalLoader::tooLargeError());
    auto v = open();
    // Loads end later in the event loop, so both states are polled. The failure of b.jpg must not
    // keep a.jpg from being shown.
    QTRY_COMPARE(v->columns()[1].pane->state(), OriginalPane::State::failed);
    QTRY_COMPARE(v->columns()[0].pane->state(), OriginalPane::State::shown);
    v->columns()[1].skip->click();
    EXPECT_EQ(library->requests.back(), (Req{"b.jpg", ReviewDecision::cleanup}));
}

}  // namespace
}  // namespace kerravine
