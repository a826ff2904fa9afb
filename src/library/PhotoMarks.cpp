#include "library/PhotoMarks.h"

#include "platform/TaskGroup.h"

#include <QThread>

#include <algorithm>
#include <vector>

namespace kerravine {

std::optional<ReviewDecision> PhotoMarks::decisionFor(const FileUrl& url) const {
    if (!availability_.readable.contains(url)) return std::nullopt;
    auto mark = reviewMarks_.constFind(url.path());
    if (mark == reviewMarks_.cend()) return std::nullopt;
    auto stamp = availability_.stamps.constFind(url);
    if (stamp == availability_.stamps.cend()) return std::nullopt;
    if (!mark->stamp.matches(*stamp)) return std::nullopt;
    return mark->decision;
}

void PhotoMarks::setAvailability(LibraryAvailability availability) {
    availabilityChecked_ = true;
    availability_ = std::move(availability);
}

void PhotoMarks::rebuild(const PhotoList& photoList) {
    // One pass for the flags and counts; the lists are copied only when the library is split,
    // otherwise they share the photo list (the common cases at start-up: none or all readable).
    const PhotoList& photos = photoList;  // const: indexing must not detach, least of all on the helpers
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
        availablePhotos_ = photoList;
        unavailablePhotos_ = PhotoList{};
    } else if (readableCount == 0) {
        availablePhotos_ = PhotoList{};
        unavailablePhotos_ = photoList;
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
}

PhotoMarks::Applied PhotoMarks::applyMarks(const PhotoList& photos, std::optional<ReviewDecision> decision,
                                           const QHash<FileUrl, FingerprintStamp>& stamps,
                                           const QSet<FileUrl>& libraryURLs) {
    // Only the given photos' decisions can change, and readability does not: the lists stay,
    // the counts move by the difference (a full rebuild costs tens of ms at 100,000 photos).
    QSet<FileUrl> affected;
    for (const Photo& p : photos) affected.insert(p.url);
    auto tally = [this, &affected](int sign) {
        for (const FileUrl& url : affected) {
            const auto d = decisionFor(url);
            if (d == ReviewDecision::keep) importCount_ += sign;
            if (d == ReviewDecision::cleanup) skipCount_ += sign;
        }
    };
    tally(-1);
    ReviewMarks marks = reviewMarks_;
    LibraryAvailability availability = availability_;
    Applied applied;
    for (const Photo& p : photos) {
        auto stamp = stamps.constFind(p.url);
        if (!libraryURLs.contains(p.url) || !availability.readable.contains(p.url) || stamp == stamps.cend()) {
            ++applied.skipped;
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
    reviewMarks_ = std::move(marks);
    tally(+1);
    applied.affected = QList<FileUrl>(affected.cbegin(), affected.cend());
    return applied;
}

ReviewMarks PhotoMarks::marksAmong(const QSet<QString>& paths) const {
    ReviewMarks marks;
    for (auto it = reviewMarks_.cbegin(); it != reviewMarks_.cend(); ++it)
        if (paths.contains(it.key())) marks.insert(it.key(), it.value());
    return marks;
}

bool PhotoMarks::rekey(const FileUrl& from, const FileUrl& to) {
    bool moved = false;
    if (auto it = reviewMarks_.find(from.path()); it != reviewMarks_.end()) {
        const ReviewMark mark = *it;
        reviewMarks_.erase(it);
        reviewMarks_.insert(to.path(), mark);
        moved = true;
    }
    availability_.readable.remove(from);
    availability_.readable.insert(to);
    if (availability_.stamps.contains(from)) availability_.stamps.insert(to, availability_.stamps.take(from));
    return moved;
}

}  // namespace kerravine
