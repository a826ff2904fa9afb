// ImportSelection: which photos an import copies. Every photo not marked "Skip", where a
// "Skip" mark counts only while the file is the version that was marked.
//
//   PhotoList toCopy = ImportSelection::eligible(availablePhotos, reviewMarks, availability.stamps);
//
// Pure and thread-safe. Keys are the photos' paths, compared byte-exactly.
#pragma once

#include "records/Photo.h"
#include "records/ReviewMark.h"
#include "platform/FingerprintStamp.h"

#include <QHash>

namespace kerravine {

class ImportSelection {
public:
    ImportSelection() = delete;

    // The photos in input order (repeats kept) less those whose mark is `cleanup`. A
    // cleanup mark whose stamp does not match the photo's current stamp is stale (the file
    // changed after it was marked, and the library shows it unmarked), so that photo is
    // copied. A photo with no current stamp known keeps its stored decision.
    static PhotoList eligible(const PhotoList& photos, const ReviewMarks& marks,
                              const QHash<FileUrl, FingerprintStamp>& currentStamps);
};

}  // namespace kerravine
