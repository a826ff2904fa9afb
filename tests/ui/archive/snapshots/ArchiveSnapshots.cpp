// kerravine-archive-snapshots OUTDIR: writes states of the import sheet to PNG files, each
// after a real run on temporary folders.
#include "../ArchiveFixture.h"
#include "support/SnapshotMain.h"

#include <QToolButton>

using namespace kerravine;

int main(int argc, char** argv) {
    return test::runSnapshots(argc, argv, "kerravine-archive-snapshots", [](const QString& outDir) {
        auto save = [&outDir](QWidget& w, const QString& name) {
            // Layout and repaint requests arrive as events and can post more of them, so several
            // passes run before the picture is taken.
            for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
            test::saveSnapshot(w, outDir, name);
        };
        test::ArchiveScene s;
        // The lengths 100 to 105 make six different contents. The "copy" below repeats the 100
        // bytes of the first, so with the two missing files the run ends at 6 copied, 1 skipped
        // and 2 failed.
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
            return;
        }
        save(*v, QStringLiteral("archive-two-failures"));
        v->detailsToggle()->click();
        save(*v, QStringLiteral("archive-two-failures-details"));
    });
}
