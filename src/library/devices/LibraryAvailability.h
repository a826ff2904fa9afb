// LibraryAvailability: which library folders are there and which photos can be read now,
// with each readable photo's current stamp. A plain value, compared for equality.
//
//   LibraryAvailability a = LibraryAvailability::inspect(folders, photos);  // off the main thread
//   a.folders[folder] == FolderState::online;  a.readable.contains(photo.url);
//
// A folder contains a file when the folder's standardized path components are a proper
// prefix of the file's (FileUrl::containsFile); symlinks are not resolved. Only regular
// files count as readable photos: a FIFO, socket or device at a photo's path is not, and
// no check opens the file, so none can block on it.
#pragma once

#include "records/Photo.h"
#include "platform/FingerprintStamp.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace kerravine {

enum class FolderState { online, offline, unavailable };

QString rawValue(FolderState s);  // "Online", "Offline", "Unavailable"
std::optional<FolderState> folderStateFromRaw(const QString& text);

// The file-system questions the inspection asks, behind a seam: root passes every access()
// check, and a hung mount cannot be made on demand, so tests inject their own answers.
// Implementations are called from several threads at once.
class FsProbe {
public:
    struct Status {
        int error = 0;       // errno of the failed call; 0 on success
        unsigned type = 0;   // the S_IFMT bits
        FingerprintStamp stamp;
    };
    virtual ~FsProbe() = default;
    // One statx: type, size, modification and birth time; `follow` follows a final symlink.
    virtual Status status(const std::filesystem::path& path, bool follow) const;
    // faccessat(R_OK, AT_EACCESS); opens nothing.
    virtual bool readable(const std::filesystem::path& path) const;

    static std::shared_ptr<const FsProbe> system();
};

struct InspectOptions {
    std::shared_ptr<const FsProbe> probe = FsProbe::system();
    // A folder whose probe has not answered by then counts as unavailable for this pass; a
    // dead network mount must not stall every pass after it.
    std::chrono::milliseconds folderDeadline{5000};
};

struct LibraryAvailability {
    QHash<FileUrl, FolderState> folders;
    QSet<FileUrl> readable;
    QHash<FileUrl, FingerprintStamp> stamps;

    friend bool operator==(const LibraryAvailability&, const LibraryAvailability&) = default;

    // Reads the file system; never fails. Runs off the main thread.
    static LibraryAvailability inspect(const QList<FileUrl>& folders, const PhotoList& photos);
    static LibraryAvailability inspect(const QList<FileUrl>& folders, const PhotoList& photos,
                                       const InspectOptions& options);
    // The photos that lie in at least one of the folders, in input order (paths only).
    static PhotoList retaining(const PhotoList& photos, const QList<FileUrl>& folders);
};

}  // namespace kerravine
