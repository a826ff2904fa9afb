// PhotoViewers: the library model's viewer hand-off. Opens the full-screen viewer and the
// Details panel through their shared controllers.
//
//   PhotoViewers viewers({thumbnails, revealer});
//   model.setViewerHandoff(&viewers);
//
// The services are not owned and must outlive any panel opened. GUI thread only.
#pragma once

#include "library/LibraryModel.h"
#include "ui/review/PhotoDetailsView.h"

namespace kerravine {

class PhotoViewers : public ViewerHandoff {
public:
    explicit PhotoViewers(PhotoDetailsServices services = {}) : services_(services) {}
    void setServices(PhotoDetailsServices services) { services_ = services; }

    void showFullscreen(const Photo& photo, const PhotoList& list) override;
    void showDetails(LibraryModel* model) override;

private:
    PhotoDetailsServices services_;
};

}  // namespace kerravine
