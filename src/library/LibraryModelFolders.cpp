// Folders, import preparation and renaming.
#include "library/LibraryModel.h"

#include "archive/ImportSelection.h"
#include "archive/PhotoRenamer.h"
#include "library/devices/DeviceDiscovery.h"
#include "library/io/LibraryScanner.h"
#include "platform/Errors.h"
#include "platform/MemoryRelease.h"

#include <QThread>

#include <algorithm>
#include <utility>

namespace kerravine {

void LibraryModel::importFolder(const std::optional<FileUrl>& startingAt) {
    checkThread();
    if (busy_ || !folderChooser_) return;
    const std::optional<FileUrl> chosen = folderChooser_->chooseFolder(startingAt);
    if (!chosen || busy_) return;
    const FileUrl folder = *chosen;
    setBusy(true);
    setStatus(QStringLiteral("Scanning ") + folder.fileName() + QStringLiteral("…"));
    scanStop_ = std::make_shared<std::stop_source>();
    auto stop = scanStop_;
    QPointer<LibraryModel> self(this);
    runInBackground(
        pools::user(), this,
        [self, folder, stop] {
            // Progress posts are queued on the same object as the merge, so they arrive first.
            return LibraryScanner::scan(
                folder,
                [self, stop](int64_t n) {
                    if (stop->stop_requested()) return;
                    postTo(self, [self, stop, n] {
                        if (!stop->stop_requested())
                            self->setStatus(QStringLiteral("Scanning ") + QString::number(n) + QStringLiteral(" photos…"));
                    });
                },
                stop->get_token());
        },
        [this, folder, stop](Outcome<ScanResult> result) {
            // What the scan's worker freed goes back to the system once the result is in.
            if (!stop->stop_requested())
                mergeScan(folder, result.value ? std::move(*result.value) : ScanResult{PhotoList{}, 1});
            else
                setBusy(false);  // quitting: a partial scan is not merged and the folder is not added
            MemoryRelease::afterJob();
        });
}

void LibraryModel::mergeScan(const FileUrl& folder, ScanResult scan) {
    PhotoList merged = photos_;
    for (const Photo& p : scan.photos)
        if (!photoURLs_.contains(p.url)) merged.append(p);
    setPhotos(std::move(merged));
    if (!folders_.contains(folder)) {
        QList<FileUrl> f = folders_;
        f.append(folder);
        setFolders(std::move(f));
    }
    invalidateSimilarity();
    setSection(Section::library);
    setBusy(false);
    QString text = QString::number(scan.photos.size()) + QStringLiteral(" photos scanned");
    if (scan.skipped >= 1) text += QStringLiteral(" · ") + QString::number(scan.skipped) + QStringLiteral(" unreadable");
    setStatus(text);
    refreshAvailability();
    saveSession();
}

void LibraryModel::removeFolder(const FileUrl& folder) {
    checkThread();
    if (busy_) return;
    QList<FileUrl> remaining = folders_;
    remaining.removeAll(folder);
    setFolders(remaining);
    if (selectedFolder_ == folder) {
        selectedFolder_.reset();
        if (section_ == Section::folder) section_ = Section::library;
        Q_EMIT sectionChanged();
    }
    setPhotos(LibraryAvailability::retaining(photos_, folders_));
    QSet<QString> paths;
    paths.reserve(photos_.size());
    for (const Photo& p : std::as_const(photos_)) paths.insert(p.url.path());
    ReviewMarks marks;
    for (auto it = reviewMarks_.cbegin(); it != reviewMarks_.cend(); ++it)
        if (paths.contains(it.key())) marks.insert(it.key(), it.value());
    setReviewMarks(std::move(marks));
    PhotoList imports;
    for (const Photo& p : importPhotos_)
        if (paths.contains(p.url.path())) imports.append(p);
    importPhotos_ = std::move(imports);
    Q_EMIT sheetsChanged();
    setSelected({});
    invalidateSimilarity();
    refreshAvailability();
    setStatus(QStringLiteral("Removed from library · Files unchanged"));
    saveSession();
}

void LibraryModel::listDevices(std::function<void(std::optional<QSet<FileUrl>>, bool)> done) {
    const uint64_t listing = ++deviceListingsStarted_;
    QPointer<LibraryModel> self(this);
    options_.listDevicesAsync(this, [self, listing, done = std::move(done)](std::optional<QSet<FileUrl>> mounted) {
        if (!self) return;
        const bool newest = mounted && listing > self->deviceListingApplied_;
        if (newest) self->deviceListingApplied_ = listing;
        done(std::move(mounted), newest);
    });
}

void LibraryModel::browseDevice(const FileUrl& volume) {
    checkThread();
    if (busy_) return;
    QPointer<LibraryModel> self(this);
    // Listing reads only procfs and sysfs, but stays off the GUI thread all the same.
    listDevices([self, volume](std::optional<QSet<FileUrl>> mounted, bool newest) {
        if (!self || self->busy_) return;
        if (mounted && mounted->contains(volume)) {
            self->devices_.dismiss(volume);
            Q_EMIT self->devicesChanged();
            self->importFolder(volume);
            return;
        }
        if (newest) {
            self->devices_.update(*mounted, self->folders_);
            Q_EMIT self->devicesChanged();
        }
        self->refreshAvailability();
    });
}

QList<FileUrl> LibraryModel::connectedDevices() const {
    QList<FileUrl> list(devices_.connected.cbegin(), devices_.connected.cend());
    std::sort(list.begin(), list.end());
    return list;
}

QList<FileUrl> LibraryModel::pendingDevices() const { return devices_.pending; }

void LibraryModel::dismissDevice(const FileUrl& volume) {
    devices_.dismiss(volume);
    Q_EMIT devicesChanged();
}

void LibraryModel::refreshDevices(std::function<void()> done) {
    QPointer<LibraryModel> self(this);
    listDevices([self, done](std::optional<QSet<FileUrl>> mounted, bool newest) {
        if (!self) return;
        if (newest) {
            DeviceDiscovery next = self->devices_;
            next.update(*mounted, self->folders_);
            if (!(next == self->devices_)) {
                self->devices_ = std::move(next);
                Q_EMIT self->devicesChanged();
            }
        }
        self->refreshAvailability();
        if (done) done();
    });
}

void LibraryModel::cancelBackgroundWork() {
    if (scanStop_) scanStop_->request_stop();
    if (similarityRunning_) cancelSimilarity();
}

// ---- import preparation ----

void LibraryModel::beginOrganize() {
    checkThread();
    if (busy_) return;
    setBusy(true);
    prepareImport([this] { setBusy(false); });
}

void LibraryModel::prepareImport(std::function<void()> done) {
    QPointer<LibraryModel> self(this);
    auto choose = [self, done] {
        if (!self) return;
        self->importPhotos_ =
            ImportSelection::eligible(self->availablePhotos_, self->reviewMarks_, self->availability_.stamps);
        if (!self->importPhotos_.isEmpty()) self->organize_ = true;
        Q_EMIT self->sheetsChanged();
        done();
    };
    auto afterMarks = [self, choose] {
        if (!self) return;
        self->refreshAvailability();
        self->whenAvailabilityIdle(choose);
    };
    if (markTask_) markTask_->whenDone(afterMarks);
    else afterMarks();
}

// ---- renaming ----

void LibraryModel::rename(const Photo& photo, const QString& stem) {
    checkThread();
    const std::string wait = "Please wait for the current task to finish.";
    if (busy_ || !photoURLs_.contains(photo.url)) throw PhotoRenamer::failure(wait);
    const Photo renamed = PhotoRenamer::rename(photo, stem, photoURLs_);
    if (renamed.url == photo.url) return;

    const Rekeyed moved = rekey(photo.url, renamed);
    rebuildDerivedState();
    Q_EMIT libraryChanged();
    if (moved.mark) Q_EMIT marksChanged();
    if (moved.selection) Q_EMIT selectionChanged();
    Q_EMIT similarityChanged();
    Q_EMIT availabilityChanged();
    refreshAvailability();
    ++thumbnailRevision_;
    Q_EMIT thumbnailRevisionChanged();
    setStatus(QStringLiteral("Renamed to ") + renamed.url.fileName());
    saveSession();
    Q_EMIT photoRenamed(photo, renamed);
}

LibraryModel::Rekeyed LibraryModel::rekey(const FileUrl& from, const Photo& to) {
    Rekeyed moved;
    for (Photo& p : photos_)
        if (p.url == from) p = to;
    photoURLs_.remove(from);
    photoURLs_.insert(to.url);
    ++libraryRevision_;

    if (auto it = reviewMarks_.find(from.path()); it != reviewMarks_.end()) {
        const ReviewMark mark = *it;
        reviewMarks_.erase(it);
        reviewMarks_.insert(to.url.path(), mark);
        moved.mark = true;
    }
    if (selected_.remove(from)) {
        selected_.insert(to.url);
        moved.selection = true;
    }
    if (focusedPhotoURL_ == from) {
        focusedPhotoURL_ = to.url;
        moved.selection = true;
    }
    for (SimilarityGroup& g : similarGroups_) {
        if (g.distances.contains(from)) g.distances.insert(to.url, g.distances.take(from));
        if (g.anchor.url == from) g.anchor = to;
        for (Photo& p : g.photos)
            if (p.url == from) p = to;
    }
    forgetCachedPrints(from);
    // The file was just renamed: it is readable under its new name until a pass says otherwise.
    availability_.readable.remove(from);
    availability_.readable.insert(to.url);
    if (availability_.stamps.contains(from)) availability_.stamps.insert(to.url, availability_.stamps.take(from));
    return moved;
}

}  // namespace kerravine
