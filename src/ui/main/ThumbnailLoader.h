// ThumbnailLoader: the pictures of the cards that are on screen, and only those.
//
//   loader.setVisible(urlsOnScreen, model.thumbnailRevision());
//   if (const QImage* img = loader.image(url)) painter.drawImage(...);
//
// The view hands over the visible set after each scroll, resize or model change. URLs that
// left the set have their request stopped and their picture dropped; new ones are requested.
// A new revision starts every card afresh. A result arriving for a request that was stopped
// meanwhile is dropped. A failed decode stays "done, no picture" while the card stays on
// screen. GUI thread only.
#pragma once

#include "platform/FileUrl.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>

#include <memory>
#include <stop_token>

namespace kerravine {

class ThumbnailSource;

class ThumbnailLoader : public QObject {
    Q_OBJECT

public:
    explicit ThumbnailLoader(ThumbnailSource* source, QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    void setSource(ThumbnailSource* source) { source_ = source; }
    void setVisible(const QList<FileUrl>& urls, int64_t revision);
    // Drops everything (the view was hidden).
    void clear();

    // The loaded picture of a visible card; nullptr while loading, after a failure or when
    // the card is not visible.
    const QImage* image(const FileUrl& url) const;
    bool isLoading(const FileUrl& url) const;
    int requestCount() const { return requests_; }  // requests started so far
    int trackedCount() const { return int(entries_.size()); }

Q_SIGNALS:
    void ready(const FileUrl& url);

private:
    struct Entry {
        std::shared_ptr<std::stop_source> ticket;
        QImage image;
        bool done = false;
    };
    void start(const FileUrl& url);

    ThumbnailSource* source_;
    QHash<FileUrl, Entry> entries_;
    int64_t revision_ = -1;
    int requests_ = 0;
};

}  // namespace kerravine
