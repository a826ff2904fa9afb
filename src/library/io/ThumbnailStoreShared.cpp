// The process's one thumbnail store, decoding through the image module. Apart from the store
// itself so that a store with its own decoder does not pull in the decoders.
#include "library/io/ThumbnailStore.h"

#include "platform/image/ImageSource.h"

namespace kerravine {

ThumbnailStore& ThumbnailStore::shared() {
    // Leaked on purpose: its decode thread must not be joined during static destruction.
    static ThumbnailStore* store = new ThumbnailStore([](const std::filesystem::path& path) {
        return image::reducedUpright(path, kMaxPixelSize, image::Alpha::keep);
    });
    return *store;
}

}  // namespace kerravine
