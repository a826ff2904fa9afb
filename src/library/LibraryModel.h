// LibraryModel: the one object that holds all library state and carries every library
// action. It lives on the GUI thread; every public member must be called there. Long work
// runs on the application's pools and comes back through queued calls.
//
// Views observe the grouped change signals and redraw from the getters; they keep no state
// of their own. Setters run the property observers (photos, folders, selected, reviewMarks).
//
// The state lives in parts the model owns and coordinates; they do not know each other:
//   LibraryContents       photos, their URL set, folders, the library revision
//   PhotoMarks            marks, availability, the available/unavailable lists and counts
//   BrowseState           section, query, folder, selection, sheets, busy and status
//   SimilarityController  the similarity runs, their results, caches, progress and stop
//   DeviceListings        the connected and announced devices
//   SessionPersistence    the session file: load, debounced saves, the flush at quit
// The model carries what one action changes across parts and emits the signals.
#pragma once

#include "library/BrowseState.h"
#include "library/DeviceListings.h"
#include "library/LibraryContents.h"
#include "library/PhotoMarks.h"
#include "library/SessionPersistence.h"
#include "library/SimilarityController.h"
#include "library/SimilarityRun.h"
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
    const PhotoList& photos() const { return library_.photos(); }
    const PhotoList& availablePhotos() const { return marks_.availablePhotos(); }
    const PhotoList& unavailablePhotos() const { return marks_.unavailablePhotos(); }
    int importCount() const { return marks_.importCount(); }
    int skipCount() const { return marks_.skipCount(); }
    const LibraryAvailability& availability() const { return marks_.availability(); }
    const ReviewMarks& reviewMarks() const { return marks_.reviewMarks(); }
    const QList<FileUrl>& folders() const { return library_.folders(); }
    const std::optional<FileUrl>& focusedPhotoURL() const { return browse_.focusedPhotoURL(); }
    const QSet<FileUrl>& selected() const { return browse_.selected(); }
    bool busy() const { return browse_.busy(); }
    const QString& status() const { return browse_.status(); }
    const QString& query() const { return browse_.query(); }
    const QString& section() const { return browse_.section(); }
    const std::optional<FileUrl>& selectedFolder() const { return browse_.selectedFolder(); }
    bool compare() const { return browse_.compare(); }
    bool organize() const { return browse_.organize(); }
    const PhotoList& importPhotos() const { return browse_.importPhotos(); }
    int64_t thumbnailRevision() const { return thumbnailRevision_; }
    const QList<SimilarityGroup>& similarGroups() const { return similarity_.groups(); }
    bool savingDisabled() const { return session_.savingDisabled(); }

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
    bool isReadable(const Photo& photo) const { return marks_.isReadable(photo.url); }
    // False until the first availability result arrives: before that, nothing is known to be
    // missing, so views must not say so.
    bool availabilityChecked() const { return marks_.availabilityChecked(); }

    // Actions.
    void showFolder(const FileUrl& folder);
    void select(const Photo& photo);
    void openFullscreen(const Photo& photo);
    void showDetails(const std::optional<Photo>& photo);
    std::optional<ReviewDecision> decision(const Photo& photo) const { return decisionFor(photo.url); }
    std::optional<ReviewDecision> decisionFor(const FileUrl& url) const { return marks_.decisionFor(url); }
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
    QList<FileUrl> connectedDevices() const { return devices_.connected(); }
    QList<FileUrl> pendingDevices() const { return devices_.pending(); }
    void dismissDevice(const FileUrl& volume);
    // One device pass: lists the mounted volumes off the GUI thread, updates the device
    // list, then requests an availability pass. `done` runs when the listing is applied.
    void refreshDevices(std::function<void()> done = {});

    // Similarity runs. A visual run makes this many feature prints at a time.
    static constexpr int kVisualConcurrency = SimilarityController::kVisualConcurrency;
    SimilarityMethod similarityMethod() const { return similarity_.method(); }
    SimilarityLevel similarityLevel() const { return similarity_.level(); }
    void setSimilarityMethod(SimilarityMethod m);
    void setSimilarityLevel(SimilarityLevel l);
    const QStringList& similarityFailures() const { return similarity_.failures(); }
    bool similarityComplete() const { return similarity_.complete(); }
    void setSimilarityComplete(bool complete);
    void clearSimilarGroups();
    double similarityProgress() const { return similarity_.progress(); }
    bool similarityRunning() const { return similarity_.running(); }
    void findSimilar();
    void cancelSimilarity();
    void invalidateSimilarity();
    // The picker rules: a new method clears the groups, the completion flag, the failures and
    // the selection, then starts a run; a new level starts one only after a completed run.
    // Choosing the current value changes nothing.
    void chooseSimilarityMethod(SimilarityMethod m);
    void chooseSimilarityLevel(SimilarityLevel l);
    // The one file-name search match, shared by the grid's list and the similar groups.
    bool matchesQuery(const Photo& photo) const { return browse_.matchesQuery(photo); }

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
    bool loading() const { return session_.loading(); }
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
    void applyLoaded(SessionPersistence::Loaded loaded);
    // Property setters that run the observers.
    void setPhotos(PhotoList photos, std::optional<QSet<FileUrl>> photoURLs = std::nullopt);
    void setFolders(QList<FileUrl> folders);
    void setReviewMarks(ReviewMarks marks);
    void setBusy(bool busy);
    void rebuildDerivedState();

    LibrarySession snapshot() const;
    void saveSession();
    void mergeScan(const FileUrl& folder, ScanResult scan);
    void prepareImport(std::function<void()> done);
    void ensureAvailabilityLoop();
    void applyChangedAvailability(LibraryAvailability result);
    void applyMarks(const PhotoList& photos, std::optional<ReviewDecision> decision,
                    const QHash<FileUrl, FingerprintStamp>& stamps);
    // Everything here runs on the model's own (GUI) thread.
    void checkThread() const { Q_ASSERT_X(QThread::currentThread() == thread(), "LibraryModel", "GUI thread only"); }

    LibraryContents library_;
    PhotoMarks marks_;
    BrowseState browse_;
    SimilarityController similarity_;
    DeviceListings devices_;
    std::shared_ptr<class AvailabilityInspector> inspector_;
    class ThumbnailStore* thumbnails_ = nullptr;
    class AvailabilityLoop* availabilityLoop_ = nullptr;
    TaskPtr markTask_;                            // the newest mark task; each waits for the one before
    std::shared_ptr<std::stop_source> scanStop_;  // the folder scan under way
    int64_t thumbnailRevision_ = 0;
    FolderChooser* folderChooser_ = nullptr;
    ViewerHandoff* viewers_ = nullptr;
    // Last, so it goes first: a write under way ends before the rest of the state.
    SessionPersistence session_;
};

}  // namespace kerravine
