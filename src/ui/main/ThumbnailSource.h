// ThumbnailSource: where views get photo pictures from. The application uses the process's
// ThumbnailStore; tests give a source of their own with controllable answers.
#pragma once

#include "platform/FileUrl.h"

#include <QImage>

#include <functional>
#include <stop_token>

class QObject;

namespace kerravine {

class ThumbnailStore;

class ThumbnailSource {
public:
    virtual ~ThumbnailSource() = default;
    // Delivers the picture (null when none) through a queued call on `context`'s thread;
    // dropped when `context` is gone. A request stopped before decoding gets a null image.
    virtual void request(const FileUrl& url, QObject* context, std::function<void(QImage)> done,
                         std::stop_token cancel) = 0;
};

// A source over a ThumbnailStore (not owned).
class StoreThumbnailSource : public ThumbnailSource {
public:
    explicit StoreThumbnailSource(ThumbnailStore& store) : store_(store) {}
    void request(const FileUrl& url, QObject* context, std::function<void(QImage)> done,
                 std::stop_token cancel) override;

private:
    ThumbnailStore& store_;
};

}  // namespace kerravine
