#include "library/LibraryModel.h"

#include "archive/ImportSelection.h"
#include "archive/PhotoRenamer.h"
#include "library/devices/AvailabilityLoop.h"
#include "library/io/LibraryScanner.h"
#include "library/io/ThumbnailStore.h"
#include "platform/FingerprintStamp.h"
#include "platform/MemoryRelease.h"

#include <QPointer>

#include <utility>

namespace kerravine {

LibraryModel::LibraryModel(std::filesystem::path sessionPath, std::optional<LibrarySession> initialSession,
                           Options options, QObject* parent)
    : QObject(parent),
      similarity_(std::move(options.engines), this,
                  {[this] { Q_EMIT similarityChanged(); }, [this](const QString& text) { setStatus(text); }}),
      devices_({std::move(options.listDevices), std::move(options.listDevicesAsync)}, this),
      inspector_(std::move(options.inspector)),
      thumbnails_(options.thumbnails),
      session_(std::move(sessionPath),
               {options.scheduler, std::move(options.loader), std::move(options.setAside), options.flushMarkWaitMs,
                std::move(options.saveProblem)},
               this) {
    if (initialSession) {
        restore(*initialSession);
        refreshAvailability();
        return;
    }
    setBusy(true);
    session_.load([this](SessionPersistence::Loaded loaded) { applyLoaded(std::move(loaded)); },
                  [this] { refreshAvailability(); });
}

LibraryModel::~LibraryModel() = default;

// ---- start-up ----

void LibraryModel::applyLoaded(SessionPersistence::Loaded loaded) {
    checkThread();
    if (loaded.outcome.ok()) restore(*loaded.outcome.value, std::move(loaded.photoURLs));
    setStatus(session_.settleLoad(loaded));
    setBusy(false);
}

void LibraryModel::restore(const LibrarySession& session, std::optional<QSet<FileUrl>> photoURLs) {
    setPhotos(session.photos, std::move(photoURLs));
    setFolders(session.folders);
    setReviewMarks(session.reviewMarks.value_or(ReviewMarks{}));
}

// ---- observed properties ----

void LibraryModel::setPhotos(PhotoList photos, std::optional<QSet<FileUrl>> photoURLs) {
    checkThread();
    library_.setPhotos(std::move(photos), std::move(photoURLs));
    rebuildDerivedState();
    Q_EMIT libraryChanged();
}

void LibraryModel::setFolders(QList<FileUrl> folders) {
    checkThread();
    library_.setFolders(std::move(folders));
    Q_EMIT libraryChanged();
}

void LibraryModel::setReviewMarks(ReviewMarks marks) {
    checkThread();
    marks_.setReviewMarks(std::move(marks));
    rebuildDerivedState();
    Q_EMIT marksChanged();
}

void LibraryModel::setSelected(QSet<FileUrl> selected) {
    checkThread();
    browse_.setSelected(std::move(selected));
    Q_EMIT selectionChanged();
}

void LibraryModel::setBusy(bool busy) {
    if (browse_.setBusy(busy)) Q_EMIT busyChanged();
}

void LibraryModel::setStatus(const QString& status) {
    checkThread();
    if (browse_.setStatus(status, session_.savingOffReason())) Q_EMIT statusChanged();
}

void LibraryModel::setQuery(const QString& query) {
    checkThread();
    if (browse_.setQuery(query)) Q_EMIT sectionChanged();
}

void LibraryModel::setSection(const QString& section) {
    checkThread();
    if (browse_.setSection(section)) Q_EMIT sectionChanged();
}

void LibraryModel::setCompare(bool on) {
    if (browse_.setCompare(on)) Q_EMIT sheetsChanged();
}

void LibraryModel::setOrganize(bool on) {
    if (browse_.setOrganize(on)) Q_EMIT sheetsChanged();
}

void LibraryModel::rebuildDerivedState() {
    marks_.rebuild(library_.photos());
    Q_EMIT derivedChanged();
}

// ---- computed ----

std::optional<Photo> LibraryModel::detailPhoto() const {
    return browse_.detailPhoto(library_.photos(), [this](const FileUrl& url) { return marks_.isReadable(url); });
}

PhotoList LibraryModel::picked() const { return browse_.picked(library_.photos()); }

PhotoList LibraryModel::visible() const {
    return browse_.visible(marks_.availablePhotos(), marks_.unavailablePhotos(),
                           [this](const Photo& p) { return marks_.decisionFor(p.url); });
}

// ---- browsing and the viewers ----

void LibraryModel::showFolder(const FileUrl& folder) {
    checkThread();
    browse_.showFolder(folder);
    Q_EMIT sectionChanged();
    setSelected({});
}

void LibraryModel::select(const Photo& photo) {
    checkThread();
    if (!isReadable(photo)) return;
    browse_.toggle(photo.url);
    Q_EMIT selectionChanged();
}

void LibraryModel::openFullscreen(const Photo& photo) {
    checkThread();
    if (!isReadable(photo)) return;
    if (!viewers_) return;
    const PhotoList list = browse_.browsingList([this] { return visible(); }, similarity_.groups(),
                                                [this](const FileUrl& url) { return marks_.isReadable(url); });
    viewers_->showFullscreen(photo, list);
}

void LibraryModel::showDetails(const std::optional<Photo>& photo) {
    checkThread();
    if (photo) {
        if (!isReadable(*photo)) return;
        browse_.focus(photo->url);
        Q_EMIT selectionChanged();
    }
    if (!detailPhoto()) return;
    if (viewers_) viewers_->showDetails(this);
}

// ---- marks ----

void LibraryModel::mark(const PhotoList& photos, std::optional<ReviewDecision> decision) {
    checkThread();
    TaskPtr predecessor = markTask_;
    auto task = std::make_shared<TaskHandle>();
    markTask_ = task;
    QPointer<LibraryModel> self(this);
    auto run = [self, task, photos, decision] {
        if (!self) return;
        runInBackground(
            pools::user(), self.data(),
            [photos] {
                QHash<FileUrl, FingerprintStamp> stamps;
                for (const Photo& p : photos) {
                    try {
                        stamps.insert(p.url, FingerprintStamp::read(p.url.fsPath()));
                    } catch (...) {
                    }
                }
                return stamps;
            },
            [self, task, photos, decision](Outcome<QHash<FileUrl, FingerprintStamp>> result) {
                if (!self) return;
                self->applyMarks(photos, decision, result.value ? *result.value : QHash<FileUrl, FingerprintStamp>{});
                task->finish();
            });
    };
    if (predecessor) predecessor->whenDone(run);
    else run();
}

void LibraryModel::applyMarks(const PhotoList& photos, std::optional<ReviewDecision> decision,
                              const QHash<FileUrl, FingerprintStamp>& stamps) {
    const PhotoMarks::Applied applied = marks_.applyMarks(photos, decision, stamps, library_.photoURLs());
    library_.bumpRevision();  // a pass under way read the old stamps
    Q_EMIT marksApplied(applied.affected);
    Q_EMIT derivedChanged();
    Q_EMIT availabilityChanged();
    Q_EMIT marksChanged();
    QString text = QString::number(photos.size() - applied.skipped) + QStringLiteral(" marked");
    if (applied.skipped > 0) text += QStringLiteral(" · ") + QString::number(applied.skipped) + QStringLiteral(" unavailable");
    setStatus(text);
    saveSession();
}

// ---- saving ----

LibrarySession LibraryModel::snapshot() const {
    LibrarySession s;
    s.photos = library_.photos();
    s.folders = library_.folders();
    s.reviewMarks = marks_.reviewMarks();
    return s;
}

void LibraryModel::saveSession() {
    checkThread();
    session_.requestSave(snapshot(), [this](std::optional<QString> error) {
        if (error) setStatus(QStringLiteral("Could not save library: ") + *error);
        Q_EMIT sessionSaved();
    });
}

void LibraryModel::flushSession(std::function<void(std::optional<QString>)> done) {
    checkThread();
    session_.flush([this] { return snapshot(); }, [this] { return markTask_; }, std::move(done));
}

// ---- availability ----

void LibraryModel::ensureAvailabilityLoop() {
    if (availabilityLoop_) return;
    auto inspector = inspector_ ? inspector_ : std::make_shared<FileSystemInspector>();
    availabilityLoop_ = new AvailabilityLoop(
        inspector,
        [this] {
            AvailabilityInputs in;
            in.revision = static_cast<uint64_t>(library_.libraryRevision());
            in.folders = library_.folders();
            in.photos = library_.photos();
            in.current = marks_.availability();
            return in;
        },
        [this] { return static_cast<uint64_t>(library_.libraryRevision()); },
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

void LibraryModel::applyAvailability(LibraryAvailability availability) {
    checkThread();
    marks_.setAvailability(std::move(availability));
    rebuildDerivedState();
    Q_EMIT availabilityChanged();
}

void LibraryModel::applyChangedAvailability(LibraryAvailability result) {
    marks_.setAvailability(std::move(result));
    rebuildDerivedState();
    Q_EMIT availabilityChanged();
    setSelected(browse_.selectedAmong(marks_.availability().readable));
    if (browse_.selected().size() != 2) setCompare(false);
    if (similarity_.running()) cancelSimilarity();
    invalidateSimilarity();
    ++thumbnailRevision_;
    Q_EMIT thumbnailRevisionChanged();
    if (thumbnails_) thumbnails_->clear();
    if (!browse_.busy())
        setStatus(QString::number(marks_.availablePhotos().size()) + QStringLiteral(" available · ") +
                  QString::number(marks_.unavailablePhotos().size()) + QStringLiteral(" unavailable"));
}

// ---- folders ----

void LibraryModel::importFolder(const std::optional<FileUrl>& startingAt) {
    checkThread();
    if (busy() || !folderChooser_) return;
    const std::optional<FileUrl> chosen = folderChooser_->chooseFolder(startingAt);
    if (!chosen || busy()) return;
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
    setPhotos(library_.mergedWith(scan.photos));
    if (auto folders = library_.addingFolder(folder)) setFolders(std::move(*folders));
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
    if (busy()) return;
    QList<FileUrl> remaining = library_.folders();
    remaining.removeAll(folder);
    setFolders(remaining);
    if (browse_.forgetFolder(folder)) Q_EMIT sectionChanged();
    setPhotos(LibraryAvailability::retaining(library_.photos(), library_.folders()));
    const QSet<QString> paths = library_.photoPaths();
    setReviewMarks(marks_.marksAmong(paths));
    browse_.retainImports(paths);
    Q_EMIT sheetsChanged();
    setSelected({});
    invalidateSimilarity();
    refreshAvailability();
    setStatus(QStringLiteral("Removed from library · Files unchanged"));
    saveSession();
}

// ---- devices ----

void LibraryModel::browseDevice(const FileUrl& volume) {
    checkThread();
    if (busy()) return;
    // Listing reads only procfs and sysfs, but stays off the GUI thread all the same.
    devices_.list([this, volume](DeviceListings::Mounted mounted, bool newest) {
        if (busy()) return;
        if (mounted && mounted->contains(volume)) {
            devices_.dismiss(volume);
            Q_EMIT devicesChanged();
            importFolder(volume);
            return;
        }
        if (newest) {
            devices_.update(*mounted, library_.folders());
            Q_EMIT devicesChanged();
        }
        refreshAvailability();
    });
}

void LibraryModel::dismissDevice(const FileUrl& volume) {
    devices_.dismiss(volume);
    Q_EMIT devicesChanged();
}

void LibraryModel::refreshDevices(std::function<void()> done) {
    devices_.list([this, done = std::move(done)](DeviceListings::Mounted mounted, bool newest) {
        if (newest && devices_.update(*mounted, library_.folders())) Q_EMIT devicesChanged();
        refreshAvailability();
        if (done) done();
    });
}

void LibraryModel::cancelBackgroundWork() {
    if (scanStop_) scanStop_->request_stop();
    if (similarity_.running()) cancelSimilarity();
}

// ---- similarity runs ----

void LibraryModel::setSimilarityMethod(SimilarityMethod m) {
    if (similarity_.setMethod(m)) Q_EMIT similarityChanged();
}

void LibraryModel::setSimilarityLevel(SimilarityLevel l) {
    if (similarity_.setLevel(l)) Q_EMIT similarityChanged();
}

void LibraryModel::setSimilarityComplete(bool complete) {
    if (similarity_.setComplete(complete)) Q_EMIT similarityChanged();
}

void LibraryModel::clearSimilarGroups() {
    if (similarity_.clearGroups()) Q_EMIT similarityChanged();
}

void LibraryModel::invalidateSimilarity() {
    similarity_.invalidate();
    Q_EMIT similarityChanged();
}

void LibraryModel::cancelSimilarity() {
    checkThread();
    similarity_.requestStop();
    setStatus(QStringLiteral("Stopping…"));
}

void LibraryModel::findSimilar() {
    checkThread();
    refreshAvailability();
    if (busy() || marks_.availablePhotos().isEmpty()) return;

    setBusy(true);
    similarity_.begin();
    setSelected({});
    Q_EMIT similarityChanged();
    setSection(Section::similar);
    setStatus(QStringLiteral("Analyzing photos…"));
    similarity_.run(marks_.availablePhotos(), [this] { setBusy(false); });
}

void LibraryModel::chooseSimilarityMethod(SimilarityMethod m) {
    checkThread();
    if (m == similarity_.method()) return;
    setSimilarityMethod(m);
    clearSimilarGroups();
    setSimilarityComplete(false);
    // A run that does not start (busy, nothing available) must not leave the previous
    // method's failures under the new one.
    if (similarity_.clearFailures()) Q_EMIT similarityChanged();
    setSelected({});
    findSimilar();
}

void LibraryModel::chooseSimilarityLevel(SimilarityLevel l) {
    checkThread();
    if (l == similarity_.level()) return;
    setSimilarityLevel(l);
    if (similarity_.complete()) findSimilar();
}

// ---- import preparation ----

void LibraryModel::beginOrganize() {
    checkThread();
    if (busy()) return;
    setBusy(true);
    prepareImport([this] { setBusy(false); });
}

void LibraryModel::prepareImport(std::function<void()> done) {
    QPointer<LibraryModel> self(this);
    auto choose = [self, done] {
        if (!self) return;
        LibraryModel* m = self.data();
        m->browse_.setImportPhotos(ImportSelection::eligible(m->marks_.availablePhotos(), m->marks_.reviewMarks(),
                                                             m->marks_.availability().stamps));
        if (!m->browse_.importPhotos().isEmpty()) m->browse_.setOrganize(true);
        Q_EMIT m->sheetsChanged();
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
    if (busy() || !library_.contains(photo.url)) throw PhotoRenamer::failure(wait);
    const Photo renamed = PhotoRenamer::rename(photo, stem, library_.photoURLs());
    if (renamed.url == photo.url) return;

    // Every piece of state keyed by the photo's URL or path moves before anyone is told.
    library_.rename(photo.url, renamed);
    const bool markMoved = marks_.rekey(photo.url, renamed.url);
    const bool selectionMoved = browse_.rekey(photo.url, renamed.url);
    similarity_.rekey(photo.url, renamed);

    rebuildDerivedState();
    Q_EMIT libraryChanged();
    if (markMoved) Q_EMIT marksChanged();
    if (selectionMoved) Q_EMIT selectionChanged();
    Q_EMIT similarityChanged();
    Q_EMIT availabilityChanged();
    refreshAvailability();
    ++thumbnailRevision_;
    Q_EMIT thumbnailRevisionChanged();
    setStatus(QStringLiteral("Renamed to ") + renamed.url.fileName());
    saveSession();
    Q_EMIT photoRenamed(photo, renamed);
}

}  // namespace kerravine
