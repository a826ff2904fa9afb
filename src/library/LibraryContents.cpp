/*
 * Keeps the photo list and the set of its URLs in step, so membership tests need not walk the
 * list, and raises the revision on each change. mergedWith() and addingFolder() only build a new
 * list, which takes effect through setPhotos() or setFolders().
 */
#include "library/LibraryContents.h"

#include <utility>

namespace kerravine {

void LibraryContents::setPhotos(PhotoList photos, std::optional<QSet<FileUrl>> photoURLs) {
    photos_ = std::move(photos);
    ++libraryRevision_;
    // The given set is taken unchecked, so it must match the photos: contains() and mergedWith()
    // rely on it.
    if (photoURLs) {
        photoURLs_ = std::move(*photoURLs);
        return;
    }
    photoURLs_.clear();
    photoURLs_.reserve(photos_.size());
    for (const Photo& p : std::as_const(photos_)) photoURLs_.insert(p.url);
}

void LibraryContents::setFolders(QList<FileUrl> folders) {
    folders_ = std::move(folders);
    ++libraryRevision_;
}

PhotoList LibraryContents::mergedWith(const PhotoList& scanned) const {
    PhotoList merged = photos_;
    for (const Photo& p : scanned)
        if (!photoURLs_.contains(p.url)) merged.append(p);
    return merged;
}

std::optional<QList<FileUrl>> LibraryContents::addingFolder(const FileUrl& folder) const {
    if (folders_.contains(folder)) return std::nullopt;
    QList<FileUrl> f = folders_;
    f.append(folder);
    return f;
}

QSet<QString> LibraryContents::photoPaths() const {
    QSet<QString> paths;
    paths.reserve(photos_.size());
    for (const Photo& p : std::as_const(photos_)) paths.insert(p.url.path());
    return paths;
}

// Expects a photo at the old URL: the set and the revision change without checking that one was
// found.
void LibraryContents::rename(const FileUrl& from, const Photo& to) {
    for (Photo& p : photos_)
        if (p.url == from) p = to;
    photoURLs_.remove(from);
    photoURLs_.insert(to.url);
    ++libraryRevision_;
}

}  // namespace kerravine
