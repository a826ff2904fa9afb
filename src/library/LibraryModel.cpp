#include "library/LibraryModel.h"

#include "platform/Errors.h"
#include "platform/MemoryRelease.h"
#include "platform/TaskGroup.h"

#include <QLocale>
#include <QThread>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace kerravine {

LibraryModel::LibraryModel(std::filesystem::path sessionPath, std::optional<LibrarySession> initialSession,
                           Options options, QObject* parent)
    : QObject(parent), sessionPath_(std::move(sessionPath)), options_(std::move(options)) {
    if (options_.scheduler) {
        scheduler_ = options_.scheduler;
    } else {
        ownedScheduler_ = std::make_unique<QtScheduler>();
        scheduler_ = ownedScheduler_.get();
    }
    if (!options_.loader) options_.loader = SessionStore::load;
    if (!options_.setAside) options_.setAside = SessionStore::setAside;
    if (!options_.listDevicesAsync) {
        options_.listDevicesAsync = [](QObject* context, std::function<void(std::optional<QSet<FileUrl>>)> done) {
            DeviceDiscovery::mountedDevicesAsync(context, std::move(done));
        };
    }
    sessionWriter_ = std::make_unique<SessionWriter>();
    // procfs and sysfs only: no mount point is touched, so a dead network mount cannot hang us.
    devices_.connected = options_.listDevices ? options_.listDevices() : DeviceDiscovery::mountedDevices().value_or(QSet<FileUrl>{});

    if (initialSession) {
        restore(*initialSession);
        refreshAvailability();
        return;
    }
    setBusy(true);
    startLoad();
}

LibraryModel::~LibraryModel() {
    if (saveTimer_) scheduler_->cancel(*saveTimer_);
    // The writer's destructor finishes a write under way; nothing queued is lost halfway.
    sessionWriter_.reset();
}

// ---- start-up ----

void LibraryModel::startLoad() {
    loadTask_ = std::make_shared<TaskHandle>();
    struct Loaded {
        Outcome<LibrarySession> outcome;
        std::optional<QString> setAsideName;
        bool setAsideFailed = false;
        std::optional<QSet<FileUrl>> photoURLs;
    };
    auto loader = options_.loader;
    auto setAside = options_.setAside;
    const auto path = sessionPath_;
    runInBackground(
        pools::user(), this,
        [loader, setAside, path]() {
            Loaded loaded;
            try {
                loaded.outcome.value.emplace(loader(path));
            } catch (...) {
                loaded.outcome.error = std::current_exception();
                bool missing = false;
                try {
                    throw;
                } catch (const FileError& e) {
                    missing = e.isMissing();
                } catch (...) {
                }
                if (!missing) {
                    // Keep the unreadable library: the next save must not replace it.
                    try {
                        const auto target = setAside(path);
                        loaded.setAsideName = QString::fromStdString(target.filename().native());
                    } catch (...) {
                        loaded.setAsideFailed = true;
                    }
                }
            }
            if (loaded.outcome.ok()) {
                // Hashing every URL is the costly part of taking the session; do it here. Should
                // it fail, the GUI thread builds the set as for any other list.
                try {
                    QSet<FileUrl> urls;
                    urls.reserve(loaded.outcome.value->photos.size());
                    for (const Photo& p : std::as_const(loaded.outcome.value->photos)) urls.insert(p.url);
                    loaded.photoURLs = std::move(urls);
                } catch (...) {
                }
            }
            return loaded;
        },
        [this](Outcome<Loaded> result) {
            Loaded loaded = std::move(*result.value);
            applyLoaded(std::move(loaded.outcome), loaded.setAsideName, loaded.setAsideFailed,
                        std::move(loaded.photoURLs));
            // The decoded file and its parse are gone; the model keeps its own copies.
            MemoryRelease::afterJob();
        });
}

void LibraryModel::applyLoaded(Outcome<LibrarySession> outcome, std::optional<QString> setAsideName,
                               bool setAsideFailed, std::optional<QSet<FileUrl>> photoURLs) {
    checkThread();
    QString text;
    bool restoreFailed = false;
    if (outcome.ok()) {
        restore(*outcome.value, std::move(photoURLs));
        text = QStringLiteral("Library restored");
    } else {
        bool missing = false;
        try {
            std::rethrow_exception(outcome.error);
        } catch (const FileError& e) {
            missing = e.isMissing();
        } catch (...) {
        }
        if (missing) {
            text = QStringLiteral("Ready");
        } else {
            restoreFailed = true;
            text = QStringLiteral("Could not restore library: ") + QString::fromStdString(errorDescription(outcome.error));
            if (setAsideName) text += QStringLiteral(" · previous file kept as ") + *setAsideName;
            if (setAsideFailed) {
                savingDisabled_ = true;
                savingOffReason_ = QStringLiteral("the unreadable library could not be set aside");
                if (!options_.saveProblem) text += QStringLiteral(" · changes will not be saved");
            }
        }
    }
    if (options_.saveProblem) {
        savingDisabled_ = true;
        savingOffReason_ = *options_.saveProblem;
        const QString saving = QStringLiteral("Could not save library: ") + *options_.saveProblem +
                               QStringLiteral(" · changes will not be saved · a second Kerravine is not kept from this library");
        // A failed restore keeps its own text in front.
        text = restoreFailed ? text + QStringLiteral(" · ") + saving : saving;
    }
    setStatus(text);
    setBusy(false);
    loadTask_->finish();
    refreshAvailability();
}

void LibraryModel::restore(const LibrarySession& session, std::optional<QSet<FileUrl>> photoURLs) {
    setPhotos(session.photos, std::move(photoURLs));
    setFolders(session.folders);
    setReviewMarks(session.reviewMarks.value_or(ReviewMarks{}));
}

// ---- observed properties ----

void LibraryModel::setPhotos(PhotoList photos, std::optional<QSet<FileUrl>> photoURLs) {
    checkThread();
    photos_ = std::move(photos);
    ++libraryRevision_;
    if (photoURLs) {
        photoURLs_ = std::move(*photoURLs);
    } else {
        photoURLs_.clear();
        photoURLs_.reserve(photos_.size());
        for (const Photo& p : std::as_const(photos_)) photoURLs_.insert(p.url);
    }
    rebuildDerivedState();
    Q_EMIT libraryChanged();
}

void LibraryModel::setFolders(QList<FileUrl> folders) {
    checkThread();
    folders_ = std::move(folders);
    ++libraryRevision_;
    Q_EMIT libraryChanged();
}

void LibraryModel::setReviewMarks(ReviewMarks marks) {
    checkThread();
    reviewMarks_ = std::move(marks);
    rebuildDerivedState();
    Q_EMIT marksChanged();
}

void LibraryModel::setSelected(QSet<FileUrl> selected) {
    checkThread();
    selected_ = std::move(selected);
    if (selected_.isEmpty()) focusedPhotoURL_.reset();
    Q_EMIT selectionChanged();
}

void LibraryModel::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    Q_EMIT busyChanged();
}

void LibraryModel::setStatus(const QString& status) {
    checkThread();
    // While saving is off every status says so, lest a later one hide it; one that speaks of
    // saving already does.
    QString text = status;
    if (savingDisabled_ && !text.startsWith(QStringLiteral("Could not save library: ")) &&
        !text.contains(QStringLiteral("changes will not be saved")))
        text += QStringLiteral(" · saving off: ") + savingOffReason_;
    if (status_ == text) return;
    status_ = std::move(text);
    Q_EMIT statusChanged();
}

void LibraryModel::setQuery(const QString& query) {
    checkThread();
    if (query_ == query) return;
    query_ = query;
    Q_EMIT sectionChanged();
}

void LibraryModel::setSection(const QString& section) {
    checkThread();
    if (section_ == section) return;
    section_ = section;
    Q_EMIT sectionChanged();
}

void LibraryModel::setCompare(bool on) {
    if (compare_ == on) return;
    compare_ = on;
    Q_EMIT sheetsChanged();
}

void LibraryModel::setOrganize(bool on) {
    if (organize_ == on) return;
    organize_ = on;
    Q_EMIT sheetsChanged();
}

void LibraryModel::rebuildDerivedState() {
    // One pass for the flags and counts; the lists are copied only when the library is split,
    // otherwise they share the photo list (the common cases at start-up: none or all readable).
    const PhotoList& photos = photos_;  // const: indexing must not detach, least of all on the helpers
    const qsizetype n = photos.size();
    std::vector<char> readable(static_cast<size_t>(n), 0);
    struct Tally {
        qsizetype readable = 0;
        int imports = 0;
        int skips = 0;
    };
    const bool anyMarks = !reviewMarks_.isEmpty();
    // Reads only: the GUI thread waits below, so nothing changes the containers meanwhile.
    auto examine = [this, &photos, &readable, anyMarks](qsizetype from, qsizetype to, Tally& tally) {
        for (qsizetype i = from; i < to; ++i) {
            const Photo& p = photos.at(i);
            if (!availability_.readable.contains(p.url)) continue;
            readable[static_cast<size_t>(i)] = 1;
            ++tally.readable;
            if (!anyMarks) continue;
            auto mark = reviewMarks_.constFind(p.url.path());
            if (mark == reviewMarks_.cend()) continue;
            auto stamp = availability_.stamps.constFind(p.url);
            if (stamp == availability_.stamps.cend() || !mark->stamp.matches(*stamp)) continue;
            if (mark->decision == ReviewDecision::keep) ++tally.imports;
            if (mark->decision == ReviewDecision::cleanup) ++tally.skips;
        }
    };
    // Before any availability result nothing is readable and there is nothing to look up.
    // A large library with known availability is split over a few threads: each lookup is
    // mostly a cache miss, and one thread alone keeps the window from painting too long.
    constexpr qsizetype kPerThread = 16'384;
    const qsizetype cores = std::clamp<qsizetype>(QThread::idealThreadCount(), 1, 8);
    const qsizetype parts = availability_.readable.isEmpty() ? 0 : std::clamp<qsizetype>(n / kPerThread, 1, cores);
    std::vector<Tally> tallies(static_cast<size_t>(parts));
    // This thread takes a share too, and all of them when the pool has no room.
    runIndexed(static_cast<size_t>(parts), static_cast<int>(parts), {}, [&](size_t t) {
        const qsizetype part = static_cast<qsizetype>(t);
        examine(part * n / parts, (part + 1) * n / parts, tallies[t]);
    });
    qsizetype readableCount = 0;
    int imports = 0;
    int skips = 0;
    for (const Tally& t : tallies) {
        readableCount += t.readable;
        imports += t.imports;
        skips += t.skips;
    }
    if (readableCount == n) {
        availablePhotos_ = photos_;
        unavailablePhotos_ = PhotoList{};
    } else if (readableCount == 0) {
        availablePhotos_ = PhotoList{};
        unavailablePhotos_ = photos_;
    } else {
        PhotoList available;
        PhotoList unavailable;
        available.reserve(readableCount);
        unavailable.reserve(n - readableCount);
        for (qsizetype i = 0; i < n; ++i)
            (readable[static_cast<size_t>(i)] ? available : unavailable).append(photos.at(i));
        availablePhotos_ = std::move(available);
        unavailablePhotos_ = std::move(unavailable);
    }
    importCount_ = imports;
    skipCount_ = skips;
    Q_EMIT derivedChanged();
}

void LibraryModel::applyAvailability(LibraryAvailability availability) {
    checkThread();
    availabilityChecked_ = true;
    availability_ = std::move(availability);
    rebuildDerivedState();
    Q_EMIT availabilityChanged();
}

// ---- computed ----

std::optional<Photo> LibraryModel::detailPhoto() const {
    if (selected_.isEmpty()) return std::nullopt;
    if (focusedPhotoURL_) {
        for (const Photo& p : photos_) {
            if (p.url != *focusedPhotoURL_) continue;
            if (availability_.readable.contains(p.url)) return p;
            break;
        }
    }
    const PhotoList list = picked();
    if (list.isEmpty()) return std::nullopt;
    return list.front();
}

PhotoList LibraryModel::picked() const {
    PhotoList out;
    if (selected_.isEmpty()) return out;
    for (const Photo& p : photos_)
        if (selected_.contains(p.url)) out.append(p);
    return out;
}

void LibraryModel::showFolder(const FileUrl& folder) {
    checkThread();
    selectedFolder_ = folder;
    section_ = Section::folder;
    Q_EMIT sectionChanged();
    setSelected({});
}

std::optional<ReviewDecision> LibraryModel::decisionFor(const FileUrl& url) const {
    if (!availability_.readable.contains(url)) return std::nullopt;
    auto mark = reviewMarks_.constFind(url.path());
    if (mark == reviewMarks_.cend()) return std::nullopt;
    auto stamp = availability_.stamps.constFind(url);
    if (stamp == availability_.stamps.cend()) return std::nullopt;
    if (!mark->stamp.matches(*stamp)) return std::nullopt;
    return mark->decision;
}

// ---- saving ----

LibrarySession LibraryModel::snapshot() const {
    LibrarySession s;
    s.photos = photos_;
    s.folders = folders_;
    s.reviewMarks = reviewMarks_;
    return s;
}

void LibraryModel::saveSession() {
    checkThread();
    sessionDirty_ = true;
    if (savingDisabled_) return;
    if (saveTimer_) scheduler_->cancel(*saveTimer_);
    if (saveToken_) saveToken_->request_stop();
    auto token = std::make_shared<std::stop_source>();
    saveToken_ = token;
    LibrarySession snap = snapshot();
    saveTimer_ = scheduler_->after(300, [this, token, snap = std::move(snap)]() mutable {
        saveTimer_.reset();
        if (token->stop_requested()) return;
        QPointer<LibraryModel> guard(this);
        sessionWriter_->save(std::move(snap), sessionPath_, token->get_token(), [guard](std::exception_ptr error) {
            postTo(guard, [guard, error] {
                if (error && !isCancellation(error))
                    guard->setStatus(QStringLiteral("Could not save library: ") +
                                     QString::fromStdString(errorDescription(error)));
                Q_EMIT guard->sessionSaved();
            });
        });
    });
}

void LibraryModel::flushSession(std::function<void(std::optional<QString>)> done) {
    checkThread();
    QPointer<LibraryModel> self(this);
    auto write = [self, done]() {
        if (!self) return;
        LibraryModel* m = self.data();
        if (!m->sessionDirty_) {
            done(std::nullopt);
            return;
        }
        // Changes that cannot be written are not dropped without a word.
        if (m->savingDisabled_) {
            done(m->savingOffReason_ + QStringLiteral(" · saving is off"));
            return;
        }
        if (m->saveTimer_) {
            m->scheduler_->cancel(*m->saveTimer_);
            m->saveTimer_.reset();
        }
        if (m->saveToken_) m->saveToken_->request_stop();
        m->sessionWriter_->save(m->snapshot(), m->sessionPath_, std::stop_token{}, [self, done](std::exception_ptr e) {
            std::optional<QString> error;
            if (e) error = QString::fromStdString(errorDescription(e));
            postTo(self, [done, error] { done(error); });
        });
    };
    auto afterMarks = [self, write]() {
        if (!self) return;
        LibraryModel* m = self.data();
        if (!m->markTask_ || m->markTask_->done()) {
            write();
            return;
        }
        // A mark task stuck on a dead network mount must not keep us from quitting.
        auto fired = std::make_shared<bool>(false);
        auto once = [fired, write] {
            if (*fired) return;
            *fired = true;
            write();
        };
        m->markTask_->whenDone(once);
        m->scheduler_->after(m->options_.flushMarkWaitMs, once);
    };
    if (loadTask_ && !loadTask_->done()) {
        loadTask_->whenDone(afterMarks);
        return;
    }
    afterMarks();
}

}  // namespace kerravine
