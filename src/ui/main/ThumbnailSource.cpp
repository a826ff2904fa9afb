#include "ui/main/ThumbnailSource.h"

#include "library/io/ThumbnailStore.h"

namespace kerravine {

void StoreThumbnailSource::request(const FileUrl& url, QObject* context, std::function<void(QImage)> done,
                                   std::stop_token cancel) {
    store_.image(url, context, std::move(done), std::move(cancel));
}

}  // namespace kerravine
