// Fixtures for the main-window tests and snapshots: a model over real (tiny) files in a
// temporary folder, a thumbnail source that paints pictures itself, and a device source
// whose passes the test drives.
#pragma once

#include "library/LibraryModel.h"
#include "support/TestUtil.h"
#include "ui/main/CardGridView.h"
#include "ui/main/DevicePolling.h"
#include "ui/main/PhotoGridModel.h"
#include "ui/main/PhotoGridPage.h"
#include "ui/main/ThumbnailSource.h"
#include "ui/main/WindowServices.h"

#include <QColor>
#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

#include <QThread>

#include <atomic>
#include <memory>

namespace kerravine::test {

// Paints a picture per URL and delivers it on the next event-loop turn; counts requests.
class FakeThumbnails : public ThumbnailSource {
public:
    void request(const FileUrl& url, QObject* context, std::function<void(QImage)> done, std::stop_token cancel) override {
        ++requests;
        requested.append(url);
        QImage img;
        if (!cancel.stop_requested() && !failing.contains(url.fileName())) img = picture(url);
        QPointer<QObject> ctx(context);
        QMetaObject::invokeMethod(context, [ctx, done, img] { if (ctx) done(img); }, Qt::QueuedConnection);
    }
    static QImage picture(const FileUrl& url) {
        QImage img(300, 200, QImage::Format_RGB32);
        const int hue = int(qHashBits(url.fileName().constData(), url.fileName().size() * 2, 0) % 360);
        QPainter p(&img);
        QLinearGradient g(0, 0, 300, 200);
        g.setColorAt(0, QColor::fromHsv(hue, 120, 230));
        g.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 160, 120));
        p.fillRect(img.rect(), g);
        p.setBrush(QColor::fromHsv((hue + 180) % 360, 90, 250));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(210, 70), 34, 34);
        return img;
    }
    int requests = 0;
    QList<FileUrl> requested;
    QSet<QString> failing;  // file names that do not decode
};

class FakeDevices : public DeviceSource {
public:
    QList<FileUrl> pending() const override { return pendingList; }
    void dismiss(const FileUrl& device) override {
        pendingList.removeAll(device);
        Q_EMIT changed();
    }
    void browse(const FileUrl& device) override { browsed.append(device); }
    void runPass(std::function<void()> done) override {
        ++passes;
        if (holdPasses) waiting.push_back(std::move(done));
        else done();
    }
    void setPending(QList<FileUrl> list) {
        pendingList = std::move(list);
        Q_EMIT changed();
    }
    QList<FileUrl> pendingList;
    QList<FileUrl> browsed;
    int passes = 0;
    bool holdPasses = false;
    std::vector<std::function<void()>> waiting;
};

inline FileUrl url(const std::filesystem::path& p) { return *FileUrl::fromFsPath(p); }

// A photo grid over a given list (not the model's own), its requests wired to the model.
struct ListGrid {
    PhotoGridModel rows;
    CardGridView grid;
    ListGrid(LibraryModel& model, ThumbnailSource* thumbnails, const PhotoList& photos)
        : rows(model, PhotoGridModel::Shape::photos, PhotoGridModel::Feed::manual),
          grid(thumbnails, CardGridView::Mode::photoGrid) {
        rows.setPhotos(photos);
        grid.setModel(&rows);
        connectCardRequests(&grid, model);
    }
};

// Exact-copy and near-duplicate engines for the model's runs. A near run reports `progress`
// first, then waits while `hold` is set; both return `groups` (indexes into the photos the
// run was given).
struct FakeEngines {
    std::atomic<bool> hold{false};
    std::atomic<int> active{0};  // engine calls still running on a worker
    std::atomic<int> nearRuns{0};
    std::atomic<int> exactRuns{0};
    std::pair<int64_t, int64_t> progress{1, 4};
    QList<QList<int>> groups;

    QList<PhotoList> pick(const PhotoList& photos) const {
        QList<PhotoList> out;
        for (const QList<int>& g : groups) {
            PhotoList list;
            for (int i : g)
                if (i < photos.size()) list.append(photos[i]);
            if (list.size() >= 2) out.append(list);
        }
        return out;
    }
    void wait(const std::stop_token& stop) const {
        while (hold && !stop.stop_requested()) QThread::msleep(1);
    }
    SimilarityEngines engines() {
        SimilarityEngines e;
        e.near = [this](const PhotoList& photos, SimilarityLevel, const FingerprintCache&,
                        const std::function<void(int64_t, int64_t)>& report, const std::stop_token& stop) {
            const Running running(active);
            ++nearRuns;
            report(progress.first, progress.second);
            wait(stop);
            SimilarityResult r;
            for (const PhotoList& g : pick(photos)) r.groups.append(SimilarityGroup{g.front(), g, {}});
            return r;
        };
        e.exact = [this](const PhotoList& photos, const std::stop_token& stop) {
            const Running running(active);
            ++exactRuns;
            wait(stop);
            return std::make_pair(pick(photos), int64_t(0));
        };
        return e;
    }
    int runs() const { return nearRuns + exactRuns; }
    // Waits for the calls still running, which read this object after the model has gone.
    void finish() {
        hold = false;
        while (active > 0) QThread::msleep(1);
    }

private:
    struct Running {
        explicit Running(std::atomic<int>& n) : n_(n) { ++n_; }
        ~Running() { --n_; }
        std::atomic<int>& n_;
    };
};

// A library of `readable` photos in <tmp>/Photos and `missing` photos in a folder that does
// not exist, with real empty files for the readable ones.
struct UiLibrary {
    TempDir dir;
    FakeEngines engines;  // before the model, which calls them
    std::unique_ptr<LibraryModel> model;
    PhotoList readable;
    PhotoList missing;
    FileUrl onlineFolder;
    FileUrl offlineFolder;

    UiLibrary(int readableCount, int missingCount, const QStringList& extensions = {QStringLiteral("jpg")}) {
        const auto photos = dir / "Photos";
        std::filesystem::create_directories(photos);
        onlineFolder = url(photos);
        offlineFolder = url(dir / "Offline Drive");
        LibrarySession session;
        for (int i = 0; i < readableCount; ++i) {
            const QString ext = extensions[i % extensions.size()];
            const auto path = photos / QStringLiteral("IMG_%1.%2").arg(1000 + i).arg(ext).toStdString();
            writeFile(path, "x");
            Photo p{url(path), 1, 3000, 2000, std::nullopt};
            readable.append(p);
            session.photos.append(p);
        }
        for (int i = 0; i < missingCount; ++i) {
            const auto path = dir / "Offline Drive" / QStringLiteral("DSC_%1.NEF").arg(i).toStdString();
            Photo p{url(path), 1, 6000, 4000, std::nullopt};
            missing.append(p);
            session.photos.append(p);
        }
        session.folders = {onlineFolder};
        if (missingCount > 0) session.folders.append(offlineFolder);
        session.reviewMarks = ReviewMarks{};
        LibraryModelOptions options;
        options.engines = engines.engines();
        model = std::make_unique<LibraryModel>(dir / "library.json", session, options);
        applyKnownAvailability();
    }
    // The model stops its run; the run's worker may still be inside the engines.
    ~UiLibrary() {
        model.reset();
        engines.finish();
    }
    UiLibrary(const UiLibrary&) = delete;
    UiLibrary& operator=(const UiLibrary&) = delete;

    LibraryAvailability availability() const {
        LibraryAvailability a;
        a.folders.insert(onlineFolder, FolderState::online);
        if (!missing.isEmpty()) a.folders.insert(offlineFolder, FolderState::offline);
        for (const Photo& p : readable) {
            a.readable.insert(p.url);
            a.stamps.insert(p.url, FingerprintStamp::read(p.url.fsPath()));
        }
        return a;
    }
    void applyKnownAvailability() { model->applyAvailability(availability()); }

    // Waits for a pass of the model's own inspection, so that later passes find no change
    // (a changed availability cancels a running scan).
    bool settleAvailability() {
        auto done = std::make_shared<bool>(false);
        model->whenAvailabilityIdle([done] { *done = true; });
        return waitUntil([done] { return *done; });
    }

    // Lets a held run end and waits for the model to be idle.
    bool finishRun() {
        engines.hold = false;
        return waitUntil([&] { return !model->busy(); });
    }

    // Marks synchronously (the model's own mark() reads stamps in the background).
    void setMark(const Photo& p, ReviewDecision d) {
        model->mark(PhotoList{p}, d);
        waitUntil([&] { return model->decision(p) == d; });
    }
};

inline MainWindowServices services(FakeThumbnails& thumbs, FakeDevices& devices, Scheduler& scheduler) {
    MainWindowServices s;
    s.thumbnails = &thumbs;
    s.devices = &devices;
    s.scheduler = &scheduler;
    return s;
}

}  // namespace kerravine::test
