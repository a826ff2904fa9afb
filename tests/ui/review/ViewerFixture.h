// Fixtures for the viewer, details and rename tests: a library over real (tiny) files with
// chosen fields, whose model can be held busy.
#pragma once

#include "ui/main/UiFixture.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace kerravine::test {

struct PhotoSpec {
    QString name;  // file name under <tmp>/Photos, or "offline/<name>" for a missing one
    int64_t bytes = 1;
    int64_t width = 3000;
    int64_t height = 2000;
    std::optional<double> date;
};

// Seconds since 2001-01-01 UTC of a local date and time.
inline double referenceDate(int y, int m, int d, int h, int min) {
    return double(QDateTime(QDate(y, m, d), QTime(h, min)).toSecsSinceEpoch()) - 978307200.0;
}

struct ViewerLibrary {
    TempDir dir;
    FakeEngines engines;
    std::unique_ptr<LibraryModel> model;
    PhotoList photos;
    FileUrl folder;

    explicit ViewerLibrary(const QList<PhotoSpec>& specs) {
        const auto online = dir / "Photos";
        std::filesystem::create_directories(online);
        folder = url(online);
        LibrarySession session;
        for (const PhotoSpec& s : specs) {
            const bool offline = s.name.startsWith(QStringLiteral("offline/"));
            const auto path = offline ? dir / "Offline" / s.name.mid(8).toStdString() : online / s.name.toStdString();
            if (!offline) writeFile(path, "x");
            Photo p{url(path), s.bytes, s.width, s.height, s.date};
            photos.append(p);
            session.photos.append(p);
        }
        session.folders = {folder};
        LibraryModelOptions options;
        options.engines = engines.engines();
        model = std::make_unique<LibraryModel>(dir / "library.json", session, options);
        LibraryAvailability a;
        a.folders.insert(folder, FolderState::online);
        for (const Photo& p : photos) {
            if (!std::filesystem::exists(p.url.fsPath())) continue;
            a.readable.insert(p.url);
            a.stamps.insert(p.url, FingerprintStamp::read(p.url.fsPath()));
        }
        model->applyAvailability(a);
    }

    // Holds a similarity run so the model stays busy until release().
    bool holdBusy() {
        engines.hold = true;
        model->findSimilar();
        return waitUntil([&] { return model->busy(); });
    }
    bool release() {
        engines.hold = false;
        return waitUntil([&] { return !model->busy(); });
    }
    void select(const Photo& p) { model->setSelected({p.url}); }
    bool setMark(const Photo& p, std::optional<ReviewDecision> d) {
        model->mark(PhotoList{p}, d);
        return waitUntil([&] { return model->decision(p) == d; });
    }
};

}  // namespace kerravine::test
