// Test entry for widget tests; they run on the offscreen platform.
#include "platform/RunningWorkers.h"

#include <QApplication>
#include <QLocale>
#include <clocale>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    std::setlocale(LC_NUMERIC, "C");
    const int result = RUN_ALL_TESTS();
    // As the application does: the shared workers end while the application object is still there.
    kerravine::stopRunningWork(std::chrono::milliseconds(10000));
    return result;
}
