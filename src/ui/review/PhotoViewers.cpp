#include "ui/review/PhotoViewers.h"

#include "ui/review/FullscreenPhotoController.h"
#include "ui/review/PhotoDetailsController.h"

namespace kerravine {

void PhotoViewers::showFullscreen(const Photo& photo, const PhotoList& list) {
    FullscreenPhotoController::shared()->show(photo, list);
}

void PhotoViewers::showDetails(LibraryModel* model) {
    if (model) PhotoDetailsController::shared()->show(*model, services_);
}

}  // namespace kerravine
