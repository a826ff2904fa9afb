// The frame of a snapshot program (`program OUTDIR`): an offscreen QApplication in the
// tests' fixed style and locale, the output folder made, and PNG writing.
//
//   int main(int argc, char** argv) {
//       return test::runSnapshots(argc, argv, "kerravine-snapshots", [](const QString& dir) { ... });
//   }
#pragma once

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QWidget>

#include <clocale>
#include <cstdio>
#include <functional>

namespace kerravine::test {

inline int runSnapshots(int argc, char** argv, const char* program, const std::function<void(const QString&)>& body) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", program);
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    body(outDir);
    std::fflush(stdout);
    return 0;
}

// Writes `w` as OUTDIR/name.png and prints the path.
inline void saveSnapshot(QWidget& w, const QString& outDir, const QString& name) {
    const QString path = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!w.grab().save(path)) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

}  // namespace kerravine::test
