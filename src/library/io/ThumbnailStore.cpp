#include "library/io/ThumbnailStore.h"

#include "platform/Background.h"
#include "platform/MemoryRelease.h"
#include "platform/image/ImageSource.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace kerravine {

namespace {

// Queued onto the application object, whose thread is the main thread and which outlives
// every view; the context is checked there, where it cannot vanish mid-check. `app` is read
// by the asking thread: the decode thread never reads the application's global.
void deliver(QObject* app, const QPointer<QObject>& context, std::function<void(QImage)> done, QImage picture) {
    if (!app || !done) return;
    postTo(app, context, [done = std::move(done), picture = std::move(picture)] { done(picture); });
}

}  // namespace

ThumbnailStore::ThumbnailStore(Decoder decoder, int64_t costLimit)
    : decoder_(std::move(decoder)), decodes_("thumbnails", JoinOrder::smallDecodes) {
    cache_.setMaxCost(static_cast<qsizetype>(costLimit));
}

ThumbnailStore::~ThumbnailStore() = default;

QImage ThumbnailStore::cached(const QString& key) const {
    std::lock_guard lock(mutex_);
    const QImage* hit = cache_.object(key);
    return hit ? *hit : QImage();
}

void ThumbnailStore::image(const FileUrl& url, QObject* context, std::function<void(QImage)> done,
                           std::stop_token cancel) {
    QPointer<QObject> guard(context);
    QObject* app = QCoreApplication::instance();
    if (cancel.stop_requested()) {
        deliver(app, guard, std::move(done), QImage());
        return;
    }
    // A hit never waits behind a decode of another file.
    if (QImage hit = cached(url.path()); !hit.isNull()) {
        deliver(app, guard, std::move(done), std::move(hit));
        return;
    }
    ++*requests_;
    // Refused once the store has stopped: `done` is dropped, nothing is decoded.
    decodes_.post([this, app, url, guard, done = std::move(done), cancel = std::move(cancel)]() mutable {
        decodeAndDeliver(app, url, guard, done, cancel);
        // The last queued decode: what the decodes freed goes back once the views have asked
        // for nothing for a moment. A trim holds the arenas' locks for milliseconds, so one
        // each time a scroll's queue runs dry would stall the frames that follow.
        if (decodes_.pending() == 1 && app) {
            // Weak: a store destroyed meanwhile (tests make many) trims nothing later.
            std::weak_ptr<std::atomic<uint64_t>> requests = requests_;
            postToMain(app, [app, requests, seen = requests_->load()] {
                QTimer::singleShot(kQuietBeforeTrimMs, app, [requests, seen] {
                    if (const auto now = requests.lock(); now && *now == seen) MemoryRelease::afterJob();
                });
            });
        }
    });
}

void ThumbnailStore::decodeAndDeliver(QObject* app, const FileUrl& url, const QPointer<QObject>& context,
                                      std::function<void(QImage)>& done, const std::stop_token& cancel) {
    // Stopping: what is still queued is answered without decoding.
    if (cancel.stop_requested() || decodes_.stopToken().stop_requested()) {
        deliver(app, context, std::move(done), QImage());
        return;
    }
    // An earlier request for the same file may have filled the cache meanwhile.
    if (QImage hit = cached(url.path()); !hit.isNull()) {
        deliver(app, context, std::move(done), std::move(hit));
        return;
    }
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = generation_;
    }
    QImage picture;
    try {
        picture = decoder_(url.fsPath());
    } catch (...) {
        picture = QImage();  // unreadable: nothing cached, tried again next time
    }
    if (!picture.isNull()) {
        std::lock_guard lock(mutex_);
        if (generation == generation_)
            cache_.insert(url.path(), new QImage(picture), static_cast<qsizetype>(picture.sizeInBytes()));
    }
    deliver(app, context, std::move(done), std::move(picture));
}

void ThumbnailStore::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
    ++generation_;
}

int64_t ThumbnailStore::cachedBytes() const {
    std::lock_guard lock(mutex_);
    return cache_.totalCost();
}

int ThumbnailStore::cachedCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(cache_.count());
}

// The process's one store, decoding through the image module.
ThumbnailStore& ThumbnailStore::shared() {
    // Leaked on purpose: its decode thread is stopped and joined by the quit path, while the
    // application object is still there, never during static destruction.
    static ThumbnailStore* store = new ThumbnailStore([](const std::filesystem::path& path) {
        return image::reducedUpright(path, kMaxPixelSize, image::Alpha::keep);
    });
    return *store;
}

}  // namespace kerravine
