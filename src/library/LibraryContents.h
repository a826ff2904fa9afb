// LibraryContents: the library itself, as the session file keeps it: the photos in library
// order with the set of their URLs for membership tests, the folders in the order added, and
// the revision that counts their changes.
//
// The revision rises with every change of the photos or the folders, and with every change
// made outside the availability loop to what a pass compares against (marks write stamps),
// so that a pass under way drops its result. A plain value owned by LibraryModel, which
// emits the change signals; GUI thread only.
#pragma once

#include "records/Photo.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace kerravine {

class LibraryContents {
public:
    const PhotoList& photos() const { return photos_; }
    const QSet<FileUrl>& photoURLs() const { return photoURLs_; }
    bool contains(const FileUrl& url) const { return photoURLs_.contains(url); }
    const QList<FileUrl>& folders() const { return folders_; }
    int64_t libraryRevision() const { return libraryRevision_; }

    // `photoURLs` is the set of the photos' URLs when the caller already built it.
    void setPhotos(PhotoList photos, std::optional<QSet<FileUrl>> photoURLs = std::nullopt);
    void setFolders(QList<FileUrl> folders);
    void bumpRevision() { ++libraryRevision_; }

    // The library's photos followed by those of `scanned` it does not hold yet.
    PhotoList mergedWith(const PhotoList& scanned) const;
    // The folders with `folder` added at the end, unless it is there already.
    std::optional<QList<FileUrl>> addingFolder(const FileUrl& folder) const;
    // The paths of the photos, the keys of their marks.
    QSet<QString> photoPaths() const;
    // Puts `to` in place of the photo at `from`.
    void rename(const FileUrl& from, const Photo& to);

private:
    PhotoList photos_;
    QSet<FileUrl> photoURLs_;
    int64_t libraryRevision_ = 0;
    QList<FileUrl> folders_;
};

}  // namespace kerravine
