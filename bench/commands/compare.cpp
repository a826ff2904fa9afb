// kerravine-bench compare PHOTO PHOTO [--pan]: the comparison sheet's road to the screen.
// Per photo: the loader's stages (header, decode with orientation and colour, pyramid) and the
// same file through TurboJPEG alone (tjDecompress2, the in-process peer) for JPEGs; then the
// time from building the sheet to both originals painted. With --pan: paint times of the
// linked panes (both repainted per step) over a 120-step pan at 100 % and a zoom sweep 1…8
// in fit mode, and the floor: one unscaled drawImage of a pane-sized image.
#include "Bench.h"

#include "platform/image/ImageSource.h"
#include "ui/review/CompareView.h"
#include "ui/review/DecodedOriginal.h"
#include "ui/review/OriginalLoader.h"
#include "ui/review/OriginalDecodeQueue.h"
#include "ui/review/OriginalPane.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

namespace kerravine::bench {
namespace {

class NoMarks : public CompareLibrary {
public:
    std::optional<ReviewDecision> decision(const Photo&) const override { return std::nullopt; }
    void mark(const PhotoList&, std::optional<ReviewDecision>) override {}
    QString status() const override { return QStringLiteral("Ready"); }
};

// The library call alone, as the peer the decode stage is held to; -1 when not a JPEG.
double turbojpegMs(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    double best = -1;
    if (tjDecompressHeader3(tj, data, (unsigned long)bytes.size(), &w, &h, &sub, &cs) == 0) {
        for (int run = 0; run < 3; ++run) {
            const Stopwatch watch;
            // A fresh destination each run, as every real decode has.
            std::unique_ptr<unsigned char[]> out(new unsigned char[size_t(w) * size_t(h) * 4]);
            tjDecompress2(tj, data, (unsigned long)bytes.size(), out.get(), w, w * 4, h, TJPF_BGRX, TJFLAG_LIMITSCANS);
            best = best < 0 ? ms(watch) : std::min(best, ms(watch));
        }
    }
    tjDestroy(tj);
    return best;
}

nlohmann::json stages(const std::filesystem::path& path) {
    double header = 1e9, decode = 1e9, mips = 1e9;
    QSize size;
    for (int run = 0; run < 3; ++run) {
        Stopwatch watch;
        const image::ImageProperties props = image::readProperties(path);
        header = std::min(header, ms(watch));
        watch = Stopwatch();
        QImage full = image::fullUpright(path, image::Alpha::keep, {int64_t(80'000'000), image::DecodeLimits{}.maxBytes});
        decode = std::min(decode, ms(watch));
        size = full.size();
        watch = Stopwatch();
        const auto d = DecodedOriginal::make(std::move(full));
        mips = std::min(mips, ms(watch));
        (void)props;
    }
    Stopwatch loaderWatch;
    OriginalLoader::load(path);
    const double loader = ms(loaderWatch);
    const double peer = turbojpegMs(path);
    nlohmann::json j = {{"file", std::filesystem::absolute(path).string()},
                        {"width", size.width()},
                        {"height", size.height()},
                        {"header_ms", header},
                        {"decode_ms", decode},
                        {"mips_ms", mips},
                        {"loader_ms", loader}};
    if (peer > 0) {
        j["turbojpeg_ms"] = peer;
        j["decode_vs_turbojpeg"] = decode / peer;
    }
    return j;
}

// Paints every pane once, as one linked drag step repaints them all.
double paintAll(const CompareView& view, std::vector<QImage>& targets) {
    const Stopwatch watch;
    for (size_t i = 0; i < view.columns().size(); ++i) view.columns()[i].pane->render(&targets[i]);
    return ms(watch);
}

int runCompare(const Args& args) {
    const Args pos = positional(args);
    if (pos.size() != 2) return 2;
    QApplication::setStyle(QStringLiteral("Fusion"));
    image::initializeLibraries();

    nlohmann::json result;
    PhotoList photos;
    for (const std::string& p : pos) {
        result["photos"].push_back(stages(p));
        Photo photo;
        photo.url = *FileUrl::fromFsPath(std::filesystem::absolute(p));
        photo.bytes = int64_t(std::filesystem::file_size(p));
        photos.append(photo);
    }

    const Stopwatch opened;
    auto* view = new CompareView(std::make_unique<NoMarks>(), photos);
    view->show();
    for (const auto& c : view->columns())
        QObject::connect(c.pane, &OriginalPane::stateChanged, c.pane, [&result, &opened, pane = c.pane] {
            if (pane->state() == OriginalPane::State::shown) result["pane_shown_ms"].push_back(ms(opened));
        });
    const auto shown = [&] {
        for (const auto& c : view->columns())
            if (c.pane->state() == OriginalPane::State::loading) return false;
        return true;
    };
    while (!shown() && opened.seconds() < 120) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::vector<QImage> targets;
    for (const auto& c : view->columns()) {
        targets.emplace_back(c.pane->size() * c.pane->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        targets.back().setDevicePixelRatio(c.pane->devicePixelRatioF());
    }
    paintAll(*view, targets);
    result["first_picture_ms"] = ms(opened);

    if (flag(args, "--pan")) {
        view->actualButton()->click();
        std::vector<double> pan;
        for (int i = 0; i < 120; ++i) {
            const double t = i / 119.0;
            view->view().setCenter({t, 0.5 + 0.5 * std::sin(t * 6.28318)});
            pan.push_back(paintAll(*view, targets));
        }
        result["pan_100"] = percentiles(pan);
        view->fitButton()->click();
        std::vector<double> zoom;
        for (int i = 0; i <= 70; ++i) {
            view->view().setZoom(1 + i / 10.0);
            zoom.push_back(paintAll(*view, targets));
        }
        result["zoom_fit_1_to_8"] = percentiles(zoom);
        // The floor: a pane-sized premultiplied image drawn unscaled, per pane.
        QImage tile(targets[0].size(), QImage::Format_ARGB32_Premultiplied);
        tile.fill(Qt::gray);
        std::vector<double> floor;
        for (int i = 0; i < 120; ++i) {
            const Stopwatch watch;
            for (QImage& t : targets) {
                QPainter p(&t);
                p.drawImage(0, 0, tile);
            }
            floor.push_back(ms(watch));
        }
        result["floor_blit"] = percentiles(floor);
    }
    delete view;
    OriginalDecodeQueue::shared().shutdown();
    print(result);
    return 0;
}

const bool registered = registerWidgetCommand("compare", "PHOTO PHOTO [--pan]", &runCompare);

}  // namespace
}  // namespace kerravine::bench
