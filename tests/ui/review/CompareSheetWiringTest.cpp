// The main window's "Compare" opens the sheet over the library model, marks go through the
// model, and closing the sheet clears the flag and frees the decoded originals.
#include "ui/review/CompareView.h"

#include "ReviewFixture.h"
#include "platform/image/ImageFixtures.h"
#include "ui/main/HeaderBar.h"
#include "ui/main/MainWindow.h"
#include "ui/main/UiFixture.h"
#include "ui/review/OriginalPane.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

namespace kerravine {
namespace {

TEST(CompareSheetWiring, HeaderOpensTheSheetMarksReachTheModelClosingFreesTheImages) {
    test::UiLibrary lib(3, 0);
    test::PaintedOriginals originals;
    // Registered by file name, so that each photo the sheet asks for has an image to decode.
    for (const Photo& p : lib.readable) originals.add(p.url.fileName().toStdString(), test::quadrants(300, 200));
    test::FakeThumbnails thumbs;
    test::FakeDevices devices;
    ManualScheduler scheduler;
    MainWindowServices services = test::services(thumbs, devices, scheduler);
    services.compareSheet = compareSheetFactory(*lib.model, CompareOptions{&originals.queue, [](const QUrl&) { return true; }});
    MainWindow window(*lib.model, std::move(services));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto refresh = [&] {
        QCoreApplication::processEvents();
        window.refreshNow();
    };
    QPushButton* compare = window.header()->compareButton();
    // Two comes last on purpose: the loop then leaves exactly two photos selected and the button
    // enabled for the click below.
    for (int count : {1, 3, 2}) {
        QSet<FileUrl> picked;
        for (int i = 0; i < count; ++i) picked.insert(lib.readable[i].url);
        lib.model->setSelected(picked);
        refresh();
        EXPECT_EQ(compare->isEnabled(), count == 2) << count << " selected";
    }

    compare->click();
    EXPECT_TRUE(lib.model->compare());
    CompareView* sheet = nullptr;
    // The sheet may appear only after more events have run, so it is polled for among the window's
    // children.
    QTRY_VERIFY((sheet = window.findChild<CompareView*>()) != nullptr);
    ASSERT_EQ(sheet->photos().size(), 2);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    QTRY_COMPARE(sheet->columns()[1].pane->state(), OriginalPane::State::shown);
    // A weak pointer does not keep the image alive. It is taken after the pane has reached shown,
    // because an empty pointer would count as expired from the start and prove nothing.
    std::weak_ptr<const DecodedOriginal> decoded = sheet->columns()[1].pane->image();

    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    // No pane has been clicked, so the key marks the first photo, which is active when the sheet
    // opens.
    QTest::keyClick(sheet, Qt::Key_K, Qt::ControlModifier);
    QTRY_COMPARE(lib.model->decision(lib.readable[0]), std::optional(ReviewDecision::keep));
    QTRY_COMPARE(sheet->columns()[0].mark->text(), QStringLiteral("Import"));
    QTRY_COMPARE(sheet->statusLabel()->text(), QStringLiteral("1 marked"));

    sheet->doneButton()->click();
    EXPECT_FALSE(lib.model->compare());
    // The image can be checked only once the sheet is really gone, since its panes hold the
    // decoded originals.
    QTRY_VERIFY(window.findChild<CompareView*>() == nullptr);
    EXPECT_TRUE(decoded.expired());
}

}  // namespace
}  // namespace kerravine
