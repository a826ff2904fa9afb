// The quit path must end the event loop even though the main window refuses to close
// (it routes its close button into the same quit path).
#include "library/KerravineLifecycle.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class RefusingWindow : public QWidget {
protected:
    void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

}  // namespace

TEST(QuitPath, EndsTheEventLoopWhileTheWindowRefusesToClose) {
    RefusingWindow window;
    window.show();
    kerravine::KerravineLifecycle lifecycle;  // no model: quits at once, through the default path
    bool timedOut = false;
    QTimer::singleShot(0, &lifecycle, [&] { lifecycle.requestQuit(); });
    // Tied to the lifecycle, so it cannot fire into a later test once this one is over.
    QTimer::singleShot(5000, &lifecycle, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    const int code = QCoreApplication::exec();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(code, 0);
}
