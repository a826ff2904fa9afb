// kerravine-compare-snapshots OUTDIR [PHOTO PHOTO]: the comparison sheet over two real photos,
// fitted and at 100%, written to PNG files. Without photos it takes two of the desktop
// wallpapers Debian ships (scripts/install-deps installs them), or fails saying so.
#include "platform/image/ImageSource.h"
#include "records/Photo.h"
#include "ui/kit/Symbols.h"
#include "ui/review/CompareView.h"
#include "ui/review/OriginalDecodeQueue.h"
#include "ui/review/OriginalPane.h"

#include "support/SnapshotMain.h"

#include <QElapsedTimer>
#include <QPushButton>

#include <cstdio>
#include <filesystem>

using namespace kerravine;

namespace {

class StillLibrary : public CompareLibrary {
public:
    std::optional<ReviewDecision> decision(const Photo& p) const override {
        return p.url.fileName().contains(QStringLiteral("2880")) ? std::optional(ReviewDecision::keep) : std::nullopt;
    }
    void mark(const PhotoList&, std::optional<ReviewDecision>) override {}
    QString status() const override { return QStringLiteral("1 marked"); }
};

Photo photoAt(const std::filesystem::path& path) {
    Photo p;
    p.url = *FileUrl::fromFsPath(std::filesystem::absolute(path));
    const image::ImageProperties props = image::readProperties(path);
    p.width = props.uprightWidth();
    p.height = props.uprightHeight();
    p.bytes = int64_t(std::filesystem::file_size(path));
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    return test::runSnapshots(argc, argv, "kerravine-compare-snapshots", [&](const QString& dir) {
        symbols::setBundledOnly(true);
        image::initializeLibraries();
        std::vector<std::filesystem::path> files;
        if (argc >= 4) {
            files = {argv[2], argv[3]};
        } else {
            for (const char* p : {"/usr/share/wallpapers/Flow/contents/images/5120x2880.jpg",
                                  "/usr/share/backgrounds/mate/nature/RainDrops.jpg"})
                if (std::filesystem::is_regular_file(p)) files.emplace_back(p);
            if (files.size() != 2) {
                std::fprintf(stderr, "the wallpaper photos are not installed; name two photos\n");
                return;
            }
        }
        PhotoList photos;
        for (const auto& f : files) photos.append(photoAt(f));

        CompareView view(std::make_unique<StillLibrary>(), photos);
        view.show();
        QElapsedTimer waited;
        waited.start();
        const auto loaded = [&] {
            for (const auto& c : view.columns())
                if (c.pane->state() == OriginalPane::State::loading) return false;
            return true;
        };
        while (!loaded() && waited.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        test::saveSnapshot(view, dir, QStringLiteral("compare-fitted"));
        view.actualButton()->click();
        test::saveSnapshot(view, dir, QStringLiteral("compare-100"));
        view.view().setZoom(3);
        view.view().setCenter({0.2, 0.7});
        test::saveSnapshot(view, dir, QStringLiteral("compare-zoom3-panned"));
        OriginalDecodeQueue::shared().shutdown();
    });
}
