#include "ui/review/PhotoViewers.h"

#include "ui/review/PhotoDetailsController.h"

namespace kerravine {

void PhotoViewers::showFullscreen(const Photo&, const PhotoList&) {}

void PhotoViewers::showDetails(LibraryModel* model) {
    if (model) PhotoDetailsController::shared()->show(*model, services_);
}

}  // namespace kerravine
