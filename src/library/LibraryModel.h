// LibraryModel: the one object that holds all library state and carries every library
// action. It lives on the GUI thread; every public member must be called there. Long work
// runs on the application's pools and comes back through queued calls.
//
// Views observe the grouped change signals and redraw from the getters; they keep no state
// of their own. Setters run the property observers (photos, folders, selected, reviewMarks).
#pragma once

#include "library/SessionStore.h"
#include "library/SimilarityRun.h"
#include "library/devices/DeviceDiscovery.h"
#include "library/devices/LibraryAvailability.h"
#include "records/LibrarySession.h"
#include "similarity/SimilarityTypes.h"
#include "platform/Background.h"
#include "platform/Scheduler.h"

#include <QObject>
#include <QThread>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kerravine {

struct ScanResult;

// Section keys of the grid.
namespace Section {
inline const QString library = QStringLiteral("library");
inline const QString offline = QStringLiteral("offline");
inline const QString similar = QStringLiteral("similar");
inline const QString keep = QStringLiteral("keep");
inline const QString cleanup = QStringLiteral("cleanup");
inline const QString folder = QStringLiteral("folder");
}  // namespace Section

// What the model needs of the windows it opens; the UI supplies the real ones.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // A modal folder chooser with the prompt "Add Folder"; none when cancelled.
    virtual std::optional<FileUrl> chooseFolder(const std::optional<FileUrl>& startingAt) = 0;
};

class ViewerHandoff {
public:
    virtual ~ViewerHandoff() = default;
    virtual void showFullscreen(const Photo& photo, const PhotoList& list) = 0;
    virtual void showDetails(class LibraryModel* model) = 0;
};

struct LibraryModelOptions {
    Scheduler* scheduler = nullptr;  // default: a QtScheduler owned by the model
    // Reads and decodes the session file; default SessionStore::load.
    std::function<LibrarySession(const std::filesystem::path&)> loader;
    // Sets an unreadable file aside; default SessionStore::setAside.
    std::function<std::filesystem::path(const std::filesystem::path&)> setAside;
    // The availability inspection; default the real file system.
    std::shared_ptr<class AvailabilityInspector> inspector;
    // Cleared when availability changes; default none.
    class ThumbnailStore* thumbnails = nullptr;
    // The similarity engines; default the real ones.
    SimilarityEngines engines;
    // The devices connected at start; default DeviceDiscovery::mountedDevices().
    std::function<QSet<FileUrl>()> listDevices;
    // Later listings, delivered on the model's thread; default DeviceDiscovery::mountedDevicesAsync.
    std::function<void(QObject* context, std::function<void(std::optional<QSet<FileUrl>>)> done)> listDevicesAsync;
    // Longest wait for the mark task when flushing at quit.
    int flushMarkWaitMs = 5000;
    // Why the library's folder cannot be written, found at start: saving is off for the run
    // and the status says so once the library is loaded.
    std::optional<QString> saveProblem;
};

class LibraryModel : public QObject {
    Q_OBJECT

public:
    using Options = LibraryModelOptions;

    LibraryModel(std::filesystem::path sessionPath, std::optional<LibrarySession> initialSession,
                 Options options = {}, QObject* parent = nullptr);
    ~LibraryModel() override;

    // Published state.
    const PhotoList& photos() const { return photos_; }
    const PhotoList& availablePhotos() const { return availablePhotos_; }
    const PhotoList& unavailablePhotos() const { return unavailablePhotos_; }
    int importCount() const { return importCount_; }
    int skipCount() const { return skipCount_; }
    const LibraryAvailability& availability() const { return availability_; }
    const ReviewMarks& reviewMarks() const { return reviewMarks_; }
    const QList<FileUrl>& folders() const { return folders_; }
    const std::optional<FileUrl>& focusedPhotoURL() const { return focusedPhotoURL_; }
    const QSet<FileUrl>& selected() const { return selected_; }
    bool busy() const { return busy_; }
    const QString& status() const { return status_; }
    const QString& query() const { return query_; }
    const QString& section() const { return section_; }
    const std::optional<FileUrl>& selectedFolder() const { return selectedFolder_; }
    bool compare() const { return compare_; }
    bool organize() const { return organize_; }
    const PhotoList& importPhotos() const { return importPhotos_; }
    int64_t thumbnailRevision() const { return thumbnailRevision_; }
    const QList<SimilarityGroup>& similarGroups() const { return similarGroups_; }
    bool savingDisabled() const { return savingDisabled_; }

    // Writes the window may make.
    void setSelected(QSet<FileUrl> selected);
    void setQuery(const QString& query);
    void setSection(const QString& section);
    void setCompare(bool on);
    void setOrganize(bool on);
    void setStatus(const QString& status);

    // Computed.
    std::optional<Photo> detailPhoto() const;
    PhotoList picked() const;
    PhotoList visible() const;
    bool isReadable(const Photo& photo) const { return availability_.readable.contains(photo.url); }
    // False until the first availability result arrives: before that, nothing is known to be
    // missing, so views must not say so.
    bool availabilityChecked() const { return availabilityChecked_; }

    // Actions.
    void showFolder(const FileUrl& folder);
    void select(const Photo& photo);
    void openFullscreen(const Photo& photo);
    void showDetails(const std::optional<Photo>& photo);
    std::optional<ReviewDecision> decision(const Photo& photo) const { return decisionFor(photo.url); }
    std::optional<ReviewDecision> decisionFor(const FileUrl& url) const;
    void mark(const PhotoList& photos, std::optional<ReviewDecision> decision);

    // Finishes pending work and writes the library when any save was ever requested.
    // `done` runs on the GUI thread with the write's error description, if it failed.
    void flushSession(std::function<void(std::optional<QString> error)> done);

    // Availability: requests a pass (coalesced).
    void refreshAvailability();
    // Requests a pass and runs `fn` once a pass started after this call has been accepted.
    void whenAvailabilityIdle(std::function<void()> fn);

    // Folders.
    void importFolder(const std::optional<FileUrl>& startingAt = std::nullopt);
    void browseDevice(const FileUrl& volume);
    void removeFolder(const FileUrl& folder);

    // External devices: connected volumes and those announced as "New device detected".
    QList<FileUrl> connectedDevices() const;
    QList<FileUrl> pendingDevices() const;
    void dismissDevice(const FileUrl& volume);
    // One device pass: lists the mounted volumes off the GUI thread, updates the device
    // list, then requests an availability pass. `done` runs when the listing is applied.
    void refreshDevices(std::function<void()> done = {});

    // Similarity runs. A visual run makes this many feature prints at a time.
    static constexpr int kVisualConcurrency = 4;
    SimilarityMethod similarityMethod() const { return similarityMethod_; }
    SimilarityLevel similarityLevel() const { return similarityLevel_; }
    void setSimilarityMethod(SimilarityMethod m);
    void setSimilarityLevel(SimilarityLevel l);
    const QStringList& similarityFailures() const { return similarityFailures_; }
    bool similarityComplete() const { return similarityComplete_; }
    void setSimilarityComplete(bool complete);
    void clearSimilarGroups();
    double similarityProgress() const { return similarityProgress_; }
    bool similarityRunning() const { return similarityRunning_; }
    void findSimilar();
    void cancelSimilarity();
    void invalidateSimilarity();
    // The picker rules (LibraryModelUiSupport.cpp): a new method clears the groups, the
    // completion flag, the failures and the selection, then starts a run; a new level starts
    // one only after a completed run. Choosing the current value changes nothing.
    void chooseSimilarityMethod(SimilarityMethod m);
    void chooseSimilarityLevel(SimilarityLevel l);
    // The one file-name search match, shared by the grid's list and the similar groups.
    bool matchesQuery(const Photo& photo) const;

    // Import and renaming.
    void beginOrganize();
    // Stops a folder scan and a similarity run (quitting): their partial results are dropped.
    void cancelBackgroundWork();
    // Renames the photo's file (stem without extension) and moves all state keyed by it.
    // Throws Error in the domain "Kerravine.Rename" (or a FileError) with the user's text.
    void rename(const Photo& photo, const QString& stem);

    // Seams for the UI.
    void setFolderChooser(FolderChooser* chooser) { folderChooser_ = chooser; }
    void setViewerHandoff(ViewerHandoff* viewers) { viewers_ = viewers; }

    // For tests and the availability loop: applies an availability result.
    void applyAvailability(LibraryAvailability availability);
    bool loading() const { return loadTask_ && !loadTask_->done(); }
    bool marking() const { return markTask_ && !markTask_->done(); }

Q_SIGNALS:
    void libraryChanged();       // photos, folders
    void derivedChanged();       // available/unavailable lists, counts
    void marksChanged();
    void availabilityChanged();
    void selectionChanged();     // selected, focusedPhotoURL
    void statusChanged();
    void busyChanged();
    void sectionChanged();       // section, selectedFolder, query
    void sheetsChanged();        // compare, organize, importPhotos
    void thumbnailRevisionChanged();
    void devicesChanged();
    void similarityChanged();    // method, level, groups, failures, progress, running, complete
    // A mark applied, before the grouped signals it causes: the photos whose mark and stamp
    // it may have changed, so views can touch only those.
    void marksApplied(const QList<kerravine::FileUrl>& photos);
    void sessionSaved();         // a write finished (success or failure); for tests
    void photoRenamed(const Photo& from, const Photo& to);  // after the library moved its state

private:
    // `photoURLs` is the set of the session's photo URLs when already built (off the GUI thread).
    void restore(const LibrarySession& session, std::optional<QSet<FileUrl>> photoURLs = std::nullopt);
    void startLoad();
    void applyLoaded(Outcome<LibrarySession> outcome, std::optional<QString> setAsideName, bool setAsideFailed,
                     std::optional<QSet<FileUrl>> photoURLs);

    // Property setters that run the observers.
    void setPhotos(PhotoList photos, std::optional<QSet<FileUrl>> photoURLs = std::nullopt);
    void setFolders(QList<FileUrl> folders);
    void setReviewMarks(ReviewMarks marks);
    void setBusy(bool busy);
    void rebuildDerivedState();

    void saveSession();
    void mergeScan(const FileUrl& folder, ScanResult scan);
    void prepareImport(std::function<void()> done);
    void forgetCachedPrints(const FileUrl& url);
    // Moves every URL-keyed piece of state from `from` to `to`; emits nothing, rebuilds nothing.
    struct Rekeyed {
        bool mark = false;
        bool selection = false;
    };
    Rekeyed rekey(const FileUrl& from, const Photo& to);
    // Everything here runs on the model's own (GUI) thread.
    void checkThread() const { Q_ASSERT_X(QThread::currentThread() == thread(), "LibraryModel", "GUI thread only"); }
    void ensureAvailabilityLoop();
    void applyChangedAvailability(LibraryAvailability result);
    bool acceptsProgress(uint64_t scanId) const;
    void finishSimilarity(Outcome<CombinedSimilarityResult> outcome, const std::stop_source& stop);
    // The visual method's share of a run (LibraryModelVisual.cpp).
    using VisualProgress = std::function<void(double fraction, const QString& text)>;
    using VisualWork = std::function<void(CombinedSimilarityResult&, const std::stop_token&)>;
    VisualWork visualWorker(const PhotoList& photos, SimilarityLevel level, VisualProgress progress) const;
    void applyVisualResult(CombinedSimilarityResult& result);
    void clearVisualCache();
    void forgetVisualPrint(const FileUrl& url);
    LibrarySession snapshot() const;
    bool nameMatchesQuery(const Photo& photo) const;
    PhotoList browsingList() const;
    void applyMarks(const PhotoList& photos, std::optional<ReviewDecision> decision,
                    const QHash<FileUrl, FingerprintStamp>& stamps);

    std::filesystem::path sessionPath_;
    Options options_;
    std::unique_ptr<Scheduler> ownedScheduler_;
    Scheduler* scheduler_ = nullptr;

    PhotoList photos_;
    QSet<FileUrl> photoURLs_;
    int64_t libraryRevision_ = 0;
    TaskPtr markTask_;
    std::optional<Scheduler::Id> saveTimer_;
    std::shared_ptr<std::stop_source> saveToken_;
    bool sessionDirty_ = false;
    bool savingDisabled_ = false;
    QString savingOffReason_;  // why saving is off; every status says so meanwhile
    bool availabilityChecked_ = false;
    std::unique_ptr<SessionWriter> sessionWriter_;

    PhotoList availablePhotos_;
    PhotoList unavailablePhotos_;
    int importCount_ = 0;
    int skipCount_ = 0;
    LibraryAvailability availability_;
    ReviewMarks reviewMarks_;
    QList<FileUrl> folders_;
    std::optional<FileUrl> focusedPhotoURL_;
    QSet<FileUrl> selected_;
    bool busy_ = false;
    QString status_ = QStringLiteral("Ready");
    QString query_;
    QString section_ = Section::library;
    std::optional<FileUrl> selectedFolder_;
    bool compare_ = false;
    bool organize_ = false;
    PhotoList importPhotos_;
    TaskPtr loadTask_;
    QList<SimilarityGroup> similarGroups_;
    SimilarityMethod similarityMethod_ = SimilarityMethod::visual;
    SimilarityLevel similarityLevel_ = SimilarityLevel::balanced;
    QStringList similarityFailures_;
    bool similarityComplete_ = false;
    double similarityProgress_ = 0;
    bool similarityRunning_ = false;
    uint64_t similarityScanID_ = 0;
    bool similarityCancellationRequested_ = false;
    std::shared_ptr<std::stop_source> similarityWorker_;
    FingerprintCache similarityCache_;
    std::shared_ptr<const struct VisualCacheHolder> visionCache_;
    int64_t thumbnailRevision_ = 0;

    FolderChooser* folderChooser_ = nullptr;
    ViewerHandoff* viewers_ = nullptr;
    std::shared_ptr<std::stop_source> scanStop_;
    class AvailabilityLoop* availabilityLoop_ = nullptr;
    DeviceDiscovery devices_;
    // Listings may finish out of order: only one newer than the last applied may change devices_.
    uint64_t deviceListingsStarted_ = 0;
    uint64_t deviceListingApplied_ = 0;
    void listDevices(std::function<void(std::optional<QSet<FileUrl>> mounted, bool newest)> done);
};

}  // namespace kerravine
