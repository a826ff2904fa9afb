// kerravine-bench viewer PHOTO PHOTO: the full-screen viewer at 3840 x 2160 (scale 1).
// Step latency: the time from a step to the next photo painted, once while the first photo
// is still decoding (the running decode is stopped when its pane goes) and once from rest,
// each with the decode alone beside it. Then paint times of wheel-zoom frames (zoom 1 to 12
// and back, 0.05 per frame) and of the floor: one unscaled full-screen blit.
#include "Bench.h"

#include "platform/image/ImageSource.h"
#include "ui/review/FullscreenPhotoState.h"
#include "ui/review/FullscreenPhotoView.h"
#include "ui/review/OriginalDecodeQueue.h"
#include "ui/review/OriginalLoader.h"
#include "ui/review/OriginalPane.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kerravine::bench {
namespace {

// Waits until the view's pane shows its photo; returns the milliseconds since `since`.
double untilShown(FullscreenPhotoView& view, const Stopwatch& since, QImage& target) {
    while (view.pane()->state() == OriginalPane::State::loading && since.seconds() < 120)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    view.render(&target);  // the first picture
    return ms(since);
}

int runViewer(const Args& args) {
    const Args pos = positional(args);
    if (pos.size() != 2) return 2;
    QApplication::setStyle(QStringLiteral("Fusion"));
    image::initializeLibraries();

    PhotoList photos;
    nlohmann::json result;
    for (const std::string& p : pos) {
        Photo photo;
        photo.url = *FileUrl::fromFsPath(std::filesystem::absolute(p));
        photos.append(photo);
        const Stopwatch watch;
        OriginalLoader::load(p);
        result["decode_ms"].push_back(ms(watch));
    }

    const QSize screen(3840, 2160);
    QImage target(screen, QImage::Format_ARGB32_Premultiplied);
    FullscreenPhotoState state(photos, 0);
    FullscreenPhotoView view(&state, [] {});
    view.resize(screen);
    view.show();

    // Step while the first photo decodes.
    Stopwatch watch;
    QCoreApplication::processEvents();
    state.move(+1);
    result["step_while_decoding_ms"] = untilShown(view, watch, target);
    // Step from rest.
    watch = Stopwatch();
    state.move(-1);
    result["step_at_rest_ms"] = untilShown(view, watch, target);

    std::vector<double> frames;
    const double k = std::exp(0.005 * 10);  // ten pixels of a touchpad per frame
    for (int dir : {+1, -1}) {
        for (int i = 0; i < 50; ++i) {
            const Stopwatch frame;
            state.setZoom(dir > 0 ? state.zoom() * k : state.zoom() / k);
            view.render(&target);
            frames.push_back(ms(frame));
        }
    }
    result["wheel_zoom_frame"] = percentiles(frames);

    QImage tile(screen, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::gray);
    std::vector<double> floor;
    for (int i = 0; i < 50; ++i) {
        const Stopwatch frame;
        QPainter p(&target);
        p.drawImage(0, 0, tile);
        p.end();
        floor.push_back(ms(frame));
    }
    result["floor_blit"] = percentiles(floor);
    result["width"] = screen.width();
    result["height"] = screen.height();
    OriginalDecodeQueue::shared().shutdown();
    print(result);
    return 0;
}

const bool registered = registerWidgetCommand("viewer", "PHOTO PHOTO", &runViewer);

}  // namespace
}  // namespace kerravine::bench
