#include "archive/ImportSelection.h"

namespace kerravine {

PhotoList ImportSelection::eligible(const PhotoList& photos, const ReviewMarks& marks,
                                    const QHash<FileUrl, FingerprintStamp>& currentStamps) {
    if (marks.isEmpty()) return photos;
    PhotoList out;
    out.reserve(photos.size());
    for (const Photo& photo : photos) {
        const auto mark = marks.constFind(photo.url.path());
        if (mark == marks.constEnd() || mark->decision != ReviewDecision::cleanup) {
            out.append(photo);
            continue;
        }
        const auto current = currentStamps.constFind(photo.url);
        const bool stale = current != currentStamps.constEnd() && !mark->stamp.matches(*current);
        // Err toward copying: an outdated Skip must not silently leave a photo behind.
        if (stale) out.append(photo);
    }
    return out;
}

}  // namespace kerravine
