// ThumbnailStore: the pictures of photo cards and the details panel, decoded one at a time
// for the whole process and kept in a cache bounded to 120 MiB of bitmap memory.
//
//   ThumbnailStore::shared().image(photo.url, card, [card](QImage img) { card->show(img); }, token);
//
// A picture is the photo scaled so that neither side exceeds 900 pixels, upright, in sRGB,
// with a device pixel ratio of 1. The cache is keyed by the URL exactly as the photo record
// holds it; only successful decodes are stored, so a failed file is tried again next time.
//
// Threading: image() and clear() may be called from any thread. Cache hits are answered
// without waiting behind a running decode; misses go to the store's one decode thread,
// which looks in the cache again before decoding, so a file asked for twice is decoded
// once. Results reach `done` through a queued call on the main thread, and are dropped when
// `context` (an object living on the main thread) is gone by then.
//
// The decode thread is stopped and joined by the quit path with the other workers
// (RunningWorkers.h), before the application object goes: requests still queued then get a
// null image without a decode; later misses are refused, their `done` dropped uncalled
// (hits are still answered).
#pragma once

#include "platform/FileUrl.h"
#include "platform/SerialExecutor.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace kerravine {

class ThumbnailStore {
public:
    static constexpr int kMaxPixelSize = 900;
    static constexpr int64_t kCostLimit = 125'829'120;  // 120 MiB of QImage::sizeInBytes()
    // Freed decode memory goes back once no decode was asked for this long.
    static constexpr int kQuietBeforeTrimMs = 1000;

    // Decodes one file into a picture; a null image (or an exception) means none.
    using Decoder = std::function<QImage(const std::filesystem::path&)>;

    // The one store of the process, decoding through the image module. Never destroyed; its
    // thread stops at quit.
    static ThumbnailStore& shared();

    // A store of its own, for tests: `decoder` in place of the image module.
    explicit ThumbnailStore(Decoder decoder, int64_t costLimit = kCostLimit);
    ~ThumbnailStore();
    ThumbnailStore(const ThumbnailStore&) = delete;
    ThumbnailStore& operator=(const ThumbnailStore&) = delete;

    // Delivers the picture of `url`, or a null image when there is none. A request whose
    // `cancel` is already stopped, or is stopped before its decode begins, gets a null image
    // without decoding; a decode that has begun runs to its end and its result is cached.
    void image(const FileUrl& url, QObject* context, std::function<void(QImage)> done, std::stop_token cancel = {});

    // Empties the cache. A decode running meanwhile delivers its picture but does not put it
    // back into the emptied cache.
    void clear();

    int64_t cachedBytes() const;
    int cachedCount() const;

private:
    QImage cached(const QString& key) const;
    void decodeAndDeliver(QObject* app, const FileUrl& url, const QPointer<QObject>& context,
                          std::function<void(QImage)>& done, const std::stop_token& cancel);

    Decoder decoder_;
    mutable std::mutex mutex_;
    QCache<QString, QImage> cache_;
    uint64_t generation_ = 0;  // bumped by clear()
    // Decodes asked for; the idle trim's timer watches it through a weak pointer.
    std::shared_ptr<std::atomic<uint64_t>> requests_ = std::make_shared<std::atomic<uint64_t>>(0);
    SerialExecutor decodes_;   // last member: its thread ends before the others go
};

}  // namespace kerravine
