// LibraryAvailability: which library folders are there and which photos can be read now,
// with each readable photo's current stamp. A plain value, compared for equality.
#pragma once

#include "library/records/Photo.h"
#include "platform/FingerprintStamp.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace kerravine {

enum class FolderState { online, offline, unavailable };

QString rawValue(FolderState s);  // "Online", "Offline", "Unavailable"
std::optional<FolderState> folderStateFromRaw(const QString& text);

struct LibraryAvailability {
    QHash<FileUrl, FolderState> folders;
    QSet<FileUrl> readable;
    QHash<FileUrl, FingerprintStamp> stamps;

    friend bool operator==(const LibraryAvailability&, const LibraryAvailability&) = default;

    // Reads the file system; never fails. Runs off the main thread.
    static LibraryAvailability inspect(const QList<FileUrl>& folders, const PhotoList& photos);
    // The photos that lie in at least one of the folders, in input order (paths only).
    static PhotoList retaining(const PhotoList& photos, const QList<FileUrl>& folders);
};

}  // namespace kerravine
