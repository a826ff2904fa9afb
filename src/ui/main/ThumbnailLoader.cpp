#include "ui/main/ThumbnailLoader.h"

#include "ui/main/ThumbnailSource.h"

#include <QSet>

namespace kerravine {

ThumbnailLoader::ThumbnailLoader(ThumbnailSource* source, QObject* parent) : QObject(parent), source_(source) {}

ThumbnailLoader::~ThumbnailLoader() { clear(); }

void ThumbnailLoader::clear() {
    for (Entry& e : entries_) e.ticket->request_stop();
    entries_.clear();
}

void ThumbnailLoader::setVisible(const QList<FileUrl>& urls, int64_t revision) {
    if (revision != revision_) {
        clear();
        revision_ = revision;
    }
    QSet<FileUrl> wanted(urls.begin(), urls.end());
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        it->ticket->request_stop();
        it = entries_.erase(it);
    }
    for (const FileUrl& url : urls)
        if (!entries_.contains(url)) start(url);
}

void ThumbnailLoader::start(const FileUrl& url) {
    Entry e;
    e.ticket = std::make_shared<std::stop_source>();
    auto ticket = e.ticket;
    entries_.insert(url, e);
    ++requests_;
    if (!source_) {
        entries_[url].done = true;
        return;
    }
    source_->request(
        url, this,
        [this, url, ticket](QImage img) {
            if (ticket->stop_requested()) return;
            auto it = entries_.find(url);
            if (it == entries_.end() || it->ticket != ticket) return;
            it->image = std::move(img);
            it->done = true;
            Q_EMIT ready(url);
        },
        ticket->get_token());
}

const QImage* ThumbnailLoader::image(const FileUrl& url) const {
    auto it = entries_.constFind(url);
    if (it == entries_.cend() || !it->done || it->image.isNull()) return nullptr;
    return &it->image;
}

bool ThumbnailLoader::isLoading(const FileUrl& url) const {
    auto it = entries_.constFind(url);
    return it != entries_.cend() && !it->done;
}

}  // namespace kerravine
