// PhotoMarks: what the library knows of each photo now, and what follows from it. The marks
// (keyed by the photo's path), the last availability result (readable URLs and their
// stamps), and the lists and counts derived from both with the photos: the available and
// unavailable photos in library order, and the Import and Skip counts.
//
// A mark counts only while its photo is readable and the file still has the stamp recorded
// in the mark (decisionFor). The derived lists and counts are rebuilt by rebuild(); applying
// marks moves the counts by the difference instead, since readability does not change then.
// A plain value owned by LibraryModel, which emits the change signals; GUI thread only.
#pragma once

#include "library/devices/LibraryAvailability.h"
#include "records/ReviewMark.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <optional>

namespace kerravine {

class PhotoMarks {
public:
    const ReviewMarks& reviewMarks() const { return reviewMarks_; }
    const LibraryAvailability& availability() const { return availability_; }
    // False until the first availability result: before that nothing is known to be missing.
    bool availabilityChecked() const { return availabilityChecked_; }
    const PhotoList& availablePhotos() const { return availablePhotos_; }
    const PhotoList& unavailablePhotos() const { return unavailablePhotos_; }
    int importCount() const { return importCount_; }
    int skipCount() const { return skipCount_; }

    bool isReadable(const FileUrl& url) const { return availability_.readable.contains(url); }
    std::optional<ReviewDecision> decisionFor(const FileUrl& url) const;

    // Neither rebuilds the lists: the caller does once it has set what changed.
    void setReviewMarks(ReviewMarks marks) { reviewMarks_ = std::move(marks); }
    void setAvailability(LibraryAvailability availability);

    // The lists and counts for `photos` under the current availability and marks.
    void rebuild(const PhotoList& photos);

    struct Applied {
        QList<FileUrl> affected;  // each given photo once
        int skipped = 0;          // not in the library, not readable or without a stamp
    };
    // Sets `decision` (none: clears the mark) on each photo of the library that is readable
    // and has a stamp in `stamps`, and records that stamp as its current one.
    Applied applyMarks(const PhotoList& photos, std::optional<ReviewDecision> decision,
                       const QHash<FileUrl, FingerprintStamp>& stamps, const QSet<FileUrl>& libraryURLs);
    // The marks whose path is in `paths`.
    ReviewMarks marksAmong(const QSet<QString>& paths) const;
    // Moves the mark, the readability and the stamp of a renamed file; true when a mark moved.
    // The new name is readable until a pass says otherwise.
    bool rekey(const FileUrl& from, const FileUrl& to);

private:
    ReviewMarks reviewMarks_;
    LibraryAvailability availability_;
    bool availabilityChecked_ = false;
    PhotoList availablePhotos_;
    PhotoList unavailablePhotos_;
    int importCount_ = 0;
    int skipCount_ = 0;
};

}  // namespace kerravine
