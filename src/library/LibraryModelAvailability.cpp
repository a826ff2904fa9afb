// The availability loop of the model: coalesced passes off the GUI thread, results for an
// older library dropped, an unchanged result changing nothing.
#include "library/LibraryModel.h"

#include "library/devices/AvailabilityLoop.h"
#include "library/io/ThumbnailStore.h"

#include <QThread>

namespace kerravine {

void LibraryModel::ensureAvailabilityLoop() {
    if (availabilityLoop_) return;
    auto inspector = options_.inspector ? options_.inspector : std::make_shared<FileSystemInspector>();
    availabilityLoop_ = new AvailabilityLoop(
        inspector,
        [this] {
            AvailabilityInputs in;
            in.revision = libraryRevision_;
            in.folders = folders_;
            in.photos = photos_;
            in.current = availability_;
            return in;
        },
        [this] { return static_cast<uint64_t>(libraryRevision_); },
        [this](LibraryAvailability result, std::function<void()> applied) {
            applyChangedAvailability(std::move(result));
            applied();
        },
        pools::utility(), this);
}

void LibraryModel::refreshAvailability() {
    checkThread();
    ensureAvailabilityLoop();
    availabilityLoop_->refresh();
}

void LibraryModel::whenAvailabilityIdle(std::function<void()> fn) {
    ensureAvailabilityLoop();
    availabilityLoop_->nextFreshPass()->whenDone(std::move(fn));
}

void LibraryModel::applyChangedAvailability(LibraryAvailability result) {
    availabilityChecked_ = true;
    availability_ = std::move(result);
    rebuildDerivedState();
    Q_EMIT availabilityChanged();
    QSet<FileUrl> kept;
    for (const FileUrl& u : selected_)
        if (availability_.readable.contains(u)) kept.insert(u);
    setSelected(std::move(kept));
    if (selected_.size() != 2) setCompare(false);
    if (similarityRunning_) cancelSimilarity();
    invalidateSimilarity();
    ++thumbnailRevision_;
    Q_EMIT thumbnailRevisionChanged();
    if (options_.thumbnails) options_.thumbnails->clear();
    if (!busy_)
        setStatus(QString::number(availablePhotos_.size()) + QStringLiteral(" available · ") +
                  QString::number(unavailablePhotos_.size()) + QStringLiteral(" unavailable"));
}

}  // namespace kerravine
