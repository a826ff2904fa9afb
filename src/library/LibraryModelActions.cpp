// Visible photos, selection, viewer hand-off and marks.
#include "library/LibraryModel.h"

#include "platform/FingerprintStamp.h"

#include <QLocale>
#include <QThread>

namespace kerravine {

// One matcher for the grid and the groups: composed form, then case folding, so "É" typed
// composed finds a decomposed "é"; accents still count. Most names are plain ASCII, where
// both steps reduce to an allocation-free case-insensitive search.
static QString matchForm(const QString& s) { return s.normalized(QString::NormalizationForm_C).toCaseFolded(); }

static bool isAscii(QStringView s) {
    for (QChar c : s)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// The last path component, without copying it.
static QStringView fileNameView(const FileUrl& url) {
    const QString& path = url.path();
    // With no slash, lastIndexOf gives -1 and the view starts at 0, so the whole path counts as
    // the name. The view points into the path's own characters and must not outlive them.
    return QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// foldedQuery must already have gone through matchForm, and asciiQuery must describe that folded
// text, not what the user typed. A plain ASCII name can't contain a non-ASCII query, so that pair
// fails without a search.
static bool nameMatches(QStringView name, const QString& foldedQuery, bool asciiQuery) {
    if (isAscii(name)) return asciiQuery && name.contains(foldedQuery, Qt::CaseInsensitive);
    return matchForm(name.toString()).contains(foldedQuery);
}

// Folds the query on each call; visible() folds it once and calls nameMatches directly to spare
// that cost per photo.
bool LibraryModel::nameMatchesQuery(const Photo& photo) const {
    if (query_.isEmpty()) return true;
    const QString folded = matchForm(query_);
    return nameMatches(fileNameView(photo.url), folded, isAscii(folded));
}

PhotoList LibraryModel::visible() const {
    const PhotoList& base = section_ == Section::offline ? unavailablePhotos_ : availablePhotos_;
    // Without a selected folder, the folder section falls through to the unfiltered available
    // list.
    const bool inFolder = section_ == Section::folder && selectedFolder_.has_value();
    const bool keepOnly = section_ == Section::keep;
    const bool cleanupOnly = section_ == Section::cleanup;
    if (!inFolder && !keepOnly && !cleanupOnly && query_.isEmpty()) return base;
    const QString folded = matchForm(query_);
    const bool asciiQuery = isAscii(folded);
    PhotoList out;
    for (const Photo& p : base) {
        if (inFolder && !selectedFolder_->containsFile(p.url)) continue;
        // The decision is optional, and an empty one compares unequal to keep, so unmarked photos
        // drop out here and in the cleanup test below.
        if (keepOnly && decision(p) != ReviewDecision::keep) continue;
        if (cleanupOnly && decision(p) != ReviewDecision::cleanup) continue;
        if (!query_.isEmpty() && !nameMatches(fileNameView(p.url), folded, asciiQuery)) continue;
        out.append(p);
    }
    return out;
}

// Toggles the photo in the selection. It assigns selected_ directly, so it emits the signal
// itself, once selection and focus are both in place.
void LibraryModel::select(const Photo& photo) {
    checkThread();
    if (!isReadable(photo)) return;
    QSet<FileUrl> next = selected_;
    if (next.contains(photo.url)) next.remove(photo.url);
    else next.insert(photo.url);
    selected_ = std::move(next);
    if (selected_.isEmpty()) focusedPhotoURL_.reset();
    else focusedPhotoURL_ = photo.url;
    Q_EMIT selectionChanged();
}

PhotoList LibraryModel::browsingList() const {
    PhotoList list;
    if (section_ == Section::similar) {
        // One matching name brings in its whole group, so the viewer can step through the
        // lookalikes whose own names don't match.
        for (const SimilarityGroup& g : similarGroups_) {
            bool matches = false;
            for (const Photo& p : g.photos)
                if (nameMatchesQuery(p)) {
                    matches = true;
                    break;
                }
            if (matches) list.append(g.photos);
        }
    } else {
        list = visible();
    }
    PhotoList out;
    // A photo listed more than once keeps its first position only.
    QSet<FileUrl> seen;
    for (const Photo& p : list) {
        if (!isReadable(p) || seen.contains(p.url)) continue;
        seen.insert(p.url);
        out.append(p);
    }
    return out;
}

void LibraryModel::openFullscreen(const Photo& photo) {
    checkThread();
    if (!isReadable(photo)) return;
    if (viewers_) viewers_->showFullscreen(photo, browsingList());
}

void LibraryModel::showDetails(const std::optional<Photo>& photo) {
    checkThread();
    if (photo) {
        if (!isReadable(*photo)) return;
        selected_.insert(photo->url);
        focusedPhotoURL_ = photo->url;
        Q_EMIT selectionChanged();
    }
    // Checked after the selection update, so a call without a photo relies on what is already
    // selected or focused.
    if (!detailPhoto()) return;
    if (viewers_) viewers_->showDetails(this);
}

// Marks in two stages: file stamps are read on a pool, then applyMarks changes the state back on
// the model's thread. Calls are chained through markTask_, so keep followed quickly by cleanup on
// one photo ends as cleanup, however long the first read takes.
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
                        // A file whose stamp can't be read is left out of the map, which
                        // applyMarks counts as unavailable; the rest still get marked.
                        stamps.insert(p.url, FingerprintStamp::read(p.url.fsPath()));
                    } catch (...) {
                    }
                }
                return stamps;
            },
            [self, task, photos, decision](Outcome<QHash<FileUrl, FingerprintStamp>> result) {
                if (!self) return;
                self->applyMarks(photos, decision, result.value ? *result.value : QHash<FileUrl, FingerprintStamp>{});
                // Finished only after the marks are applied, because this releases the next queued
                // call.
                task->finish();
            });
    };
    if (predecessor) predecessor->whenDone(run);
    else run();
}

void LibraryModel::applyMarks(const PhotoList& photos, std::optional<ReviewDecision> decision,
                              const QHash<FileUrl, FingerprintStamp>& stamps) {
    // Only the given photos' decisions can change, and readability does not: the lists stay,
    // the counts move by the difference (a full rebuild costs tens of ms at 100,000 photos).
    QSet<FileUrl> affected;
    // As a set, a photo passed twice is tallied once.
    for (const Photo& p : photos) affected.insert(p.url);
    auto tally = [this, &affected](int sign) {
        for (const FileUrl& url : affected) {
            const auto d = decisionFor(url);
            if (d == ReviewDecision::keep) importCount_ += sign;
            if (d == ReviewDecision::cleanup) skipCount_ += sign;
        }
    };
    // Must run before marks or stamps are replaced, since it reads the old decisions. Keep changed
    // to cleanup takes 1 off importCount_ here, and the second tally adds 1 to skipCount_.
    tally(-1);
    ReviewMarks marks = reviewMarks_;
    LibraryAvailability availability = availability_;
    int skipped = 0;
    for (const Photo& p : photos) {
        auto stamp = stamps.constFind(p.url);
        // Checked again because the photo may have left the library or become unreadable while
        // stamps were being read; its existing mark then stays as it was.
        if (!photoURLs_.contains(p.url) || !availability.readable.contains(p.url) || stamp == stamps.cend()) {
            ++skipped;
            continue;
        }
        // The availability entry and the mark get the same stamp, and clearing a mark refreshes
        // the entry too.
        availability.stamps.insert(p.url, *stamp);
        if (decision) {
            marks.insert(p.url.path(), ReviewMark{*decision, *stamp});
        } else {
            marks.remove(p.url.path());
        }
    }
    availability_ = std::move(availability);
    ++libraryRevision_;  // a pass under way read the old stamps
    reviewMarks_ = std::move(marks);
    tally(+1);
    Q_EMIT marksApplied(QList<FileUrl>(affected.cbegin(), affected.cend()));
    Q_EMIT derivedChanged();
    Q_EMIT availabilityChanged();
    Q_EMIT marksChanged();
    // Five photos with two skipped read "3 marked · 2 unavailable"; clearing marks uses the same
    // wording.
    QString text = QString::number(photos.size() - skipped) + QStringLiteral(" marked");
    if (skipped > 0) text += QStringLiteral(" · ") + QString::number(skipped) + QStringLiteral(" unavailable");
    setStatus(text);
    saveSession();
}

}  // namespace kerravine
