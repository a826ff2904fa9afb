// kerravine-archive-snapshots OUTDIR: writes states of the import sheet to PNG files, each
// after a real run on temporary folders.
#include "../ArchiveFixture.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QToolButton>

#include <clocale>
#include <cstdio>

using namespace kerravine;

namespace {

QString outDir;

void save(QWidget& w, const QString& name) {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    const QString path = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!w.grab().save(path)) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: kerravine-archive-snapshots OUTDIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);

    test::ArchiveScene s;
    for (int i = 0; i < 6; ++i) s.add("IMG_" + std::to_string(4100 + i) + ".JPG", std::string(100 + i, 'x'));
    s.add("IMG_4100 copy.JPG", std::string(100, 'x'));
    s.addMissing("IMG_4107.JPG");
    s.addMissing("IMG_4108.JPG");
    auto v = s.sheet();
    save(*v, QStringLiteral("archive-choosing"));
    s.choose(*v, s.destinationUrl());
    v->copy();
    if (!test::waitUntil([&] { return !v->busy(); })) {
        std::fprintf(stderr, "the run did not finish\n");
        return 1;
    }
    save(*v, QStringLiteral("archive-two-failures"));
    v->detailsToggle()->click();
    save(*v, QStringLiteral("archive-two-failures-details"));
    return 0;
}
