// kerravine-viewer-snapshots OUTDIR: writes states of the Details panel, the rename sheet and
// the full-screen viewer to PNG files.
#include "../ReviewFixture.h"
#include "../ViewerFixture.h"

#include "ui/kit/Symbols.h"
#include "ui/review/FullscreenPhotoState.h"
#include "ui/review/FullscreenPhotoView.h"
#include "ui/review/OriginalPane.h"
#include "ui/review/PhotoDetailsController.h"
#include "ui/review/PhotoDetailsView.h"
#include "ui/review/RenamePhotoView.h"

#include "support/SnapshotMain.h"

#include <QLineEdit>
#include <QPushButton>

using namespace kerravine;

namespace {

QString outDir;

void settle() {
    // Handling one event can post others, so a single pass may leave layout or repaint work
    // queued. These passes don't wait for slower work; callers use waitUntil for that.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

void save(QWidget& w, const QString& name) {
    settle();
    test::saveSnapshot(w, outDir, name);
}

void detailsPanel() {
    test::ViewerLibrary lib({{QStringLiteral("Screenshot_20240105_150401_com.android.chrome.jpg"), 12'345'678, 6000, 4000, test::referenceDate(2024, 1, 5, 15, 4)},
                             {QStringLiteral("offline/Holiday_Pictures_From_The_Long_Summer_Trip_2023/DSC_0007.NEF"), 24'600'000, 6016, 4016, std::nullopt}});
    test::FakeThumbnails thumbs;
    PhotoDetailsPanel panel(*lib.model, {&thumbs, nullptr});
    panel.resize(320, 650);
    panel.show();
    save(panel, QStringLiteral("details-empty"));
    lib.setMark(lib.photos[0], ReviewDecision::cleanup);
    lib.select(lib.photos[0]);
    // The thumbnail arrives after the selection, so settling alone might save the panel without
    // it.
    test::waitUntil([&] { return panel.view()->thumbnail() && thumbs.requests > 0; });
    save(panel, QStringLiteral("details-photo"));
    lib.select(lib.photos[1]);
    save(panel, QStringLiteral("details-offline"));

    // The offline photo was selected last; go back to the one with a file on disk and let the
    // panel catch up before renaming.
    lib.select(lib.photos[0]);
    settle();
    panel.view()->beginRename();
    RenamePhotoView* sheet = panel.view()->renameSheet();
    if (!sheet) return;
    save(*sheet, QStringLiteral("rename-sheet"));
    sheet->nameField()->setText(QStringLiteral("a:b"));
    sheet->attemptRename();
    save(*sheet, QStringLiteral("rename-refused"));
    sheet->reject();
}

void hover(QWidget* w) {
    const QPointF at = QRectF(w->rect()).center();
    QEnterEvent enter(at, at, w->mapToGlobal(at));
    // No leave event follows, so a widget stays hovered and two can be lit in one picture.
    QCoreApplication::sendEvent(w, &enter);
}

void viewer() {
    // Declared before the view so that the queue it points to outlives it; the same goes for
    // state.
    test::PaintedOriginals originals;
    PhotoList photos;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("IMG_%1.JPG").arg(i);
        photos.append(test::photoNamed(name, 3000, 2000));
        originals.add(name.toStdString(), test::FakeThumbnails::picture(photos.back().url).scaled(1500, 1000));
    }
    // Index 1 of 3 has a neighbour on both sides; the later move(+1) reaches index 2, the last
    // photo.
    FullscreenPhotoState state(photos, 1);
    FullscreenPhotoView view(&state, [] {}, nullptr, &originals.queue);
    view.resize(1200, 800);
    view.show();
    test::waitUntil([&] { return view.pane()->state() == OriginalPane::State::shown; });
    save(view, QStringLiteral("viewer-fit"));
    hover(view.nextStrip());
    hover(view.closeButton());
    save(view, QStringLiteral("viewer-hover-next-and-close"));
    state.setZoom(3);
    state.setCenter({0.8, 0.3});
    save(view, QStringLiteral("viewer-zoom-3"));
    state.move(+1);
    hover(view.previousStrip());
    save(view, QStringLiteral("viewer-last-photo"));
}

}  // namespace

int main(int argc, char** argv) {
    return test::runSnapshots(argc, argv, "kerravine-viewer-snapshots", [](const QString& dir) {
        outDir = dir;
        symbols::setBundledOnly(true);
        detailsPanel();
        viewer();
    });
}
