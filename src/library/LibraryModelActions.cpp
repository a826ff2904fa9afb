// Visible photos, selection, viewer hand-off and marks.
#include "library/LibraryModel.h"

#include "platform/FingerprintStamp.h"

#include <QLocale>
#include <QThread>

namespace kerravine {

// One matcher for the grid and the groups: composed form, then full case folding, so "É"
// typed composed finds a decomposed "é" and "STRASSE" finds "straße"; accents still count.
static QString matchForm(const QString& s) { return s.normalized(QString::NormalizationForm_C).toCaseFolded(); }

bool LibraryModel::nameMatchesQuery(const Photo& photo) const {
    if (query_.isEmpty()) return true;
    return matchForm(photo.url.fileName()).contains(matchForm(query_));
}

PhotoList LibraryModel::visible() const {
    const PhotoList& base = section_ == Section::offline ? unavailablePhotos_ : availablePhotos_;
    const bool inFolder = section_ == Section::folder && selectedFolder_.has_value();
    const bool keepOnly = section_ == Section::keep;
    const bool cleanupOnly = section_ == Section::cleanup;
    if (!inFolder && !keepOnly && !cleanupOnly && query_.isEmpty()) return base;
    PhotoList out;
    for (const Photo& p : base) {
        if (inFolder && !selectedFolder_->containsFile(p.url)) continue;
        if (keepOnly && decision(p) != ReviewDecision::keep) continue;
        if (cleanupOnly && decision(p) != ReviewDecision::cleanup) continue;
        if (!nameMatchesQuery(p)) continue;
        out.append(p);
    }
    return out;
}

void LibraryModel::select(const Photo& photo) {
    Q_ASSERT(QThread::currentThread() == thread());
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
    QSet<FileUrl> seen;
    for (const Photo& p : list) {
        if (!isReadable(p) || seen.contains(p.url)) continue;
        seen.insert(p.url);
        out.append(p);
    }
    return out;
}

void LibraryModel::openFullscreen(const Photo& photo) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!isReadable(photo)) return;
    if (viewers_) viewers_->showFullscreen(photo, browsingList());
}

void LibraryModel::showDetails(const std::optional<Photo>& photo) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (photo) {
        if (!isReadable(*photo)) return;
        selected_.insert(photo->url);
        focusedPhotoURL_ = photo->url;
        Q_EMIT selectionChanged();
    }
    if (!detailPhoto()) return;
    if (viewers_) viewers_->showDetails(this);
}

void LibraryModel::mark(const PhotoList& photos, std::optional<ReviewDecision> decision) {
    Q_ASSERT(QThread::currentThread() == thread());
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
    ReviewMarks marks = reviewMarks_;
    LibraryAvailability availability = availability_;
    int skipped = 0;
    for (const Photo& p : photos) {
        auto stamp = stamps.constFind(p.url);
        if (!photoURLs_.contains(p.url) || !availability.readable.contains(p.url) || stamp == stamps.cend()) {
            ++skipped;
            continue;
        }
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
    rebuildDerivedState();
    Q_EMIT availabilityChanged();
    Q_EMIT marksChanged();
    QString text = QString::number(photos.size() - skipped) + QStringLiteral(" marked");
    if (skipped > 0) text += QStringLiteral(" · ") + QString::number(skipped) + QStringLiteral(" unavailable");
    setStatus(text);
    saveSession();
}

}  // namespace kerravine
