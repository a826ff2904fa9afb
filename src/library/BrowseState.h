// BrowseState: what the main window is looking at and what its footer says. The section,
// the file-name query and the chosen folder; the selection and the photo focused last; the
// two sheets (compare, organize) and the photos handed to the archive sheet; the busy guard
// and the status line.
//
// A plain value owned by LibraryModel, which emits the change signals: every setter that
// can leave the state as it was says whether it changed. The list rules (which photos a
// section shows, which the query matches, which are picked) are here because they read
// nothing else than this state and the lists the caller passes in. GUI thread only, like
// the model.
#pragma once

#include "records/Photo.h"
#include "records/ReviewMark.h"
#include "similarity/SimilarityTypes.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace kerravine {

// Section keys of the grid.
namespace Section {
inline const QString library = QStringLiteral("library");
inline const QString offline = QStringLiteral("offline");
inline const QString similar = QStringLiteral("similar");
inline const QString keep = QStringLiteral("keep");
inline const QString cleanup = QStringLiteral("cleanup");
inline const QString folder = QStringLiteral("folder");
}  // namespace Section

class BrowseState {
public:
    using Decision = std::function<std::optional<ReviewDecision>(const Photo&)>;
    using Readable = std::function<bool(const FileUrl&)>;

    const std::optional<FileUrl>& focusedPhotoURL() const { return focusedPhotoURL_; }
    const QSet<FileUrl>& selected() const { return selected_; }
    bool busy() const { return busy_; }
    const QString& status() const { return status_; }
    const QString& query() const { return query_; }
    const QString& section() const { return section_; }
    const std::optional<FileUrl>& selectedFolder() const { return selectedFolder_; }
    bool compare() const { return compare_; }
    bool organize() const { return organize_; }
    const PhotoList& importPhotos() const { return importPhotos_; }

    // An empty selection has no focus.
    void setSelected(QSet<FileUrl> selected);
    // Toggles the photo in the selection; the focus follows it, or goes with the last one.
    void toggle(const FileUrl& url);
    // Adds the photo to the selection and focuses it.
    void focus(const FileUrl& url);
    // The selection without the photos that are no longer readable.
    QSet<FileUrl> selectedAmong(const QSet<FileUrl>& readable) const;
    // Moves the selection and the focus from one URL to another; true when either moved.
    bool rekey(const FileUrl& from, const FileUrl& to);

    bool setQuery(const QString& query);
    bool setSection(const QString& section);
    // The section "folder" on that folder.
    void showFolder(const FileUrl& folder);
    // A removed folder is no longer chosen; a section "folder" falls back to "library".
    // True when the folder was the chosen one.
    bool forgetFolder(const FileUrl& folder);

    bool setCompare(bool on);
    bool setOrganize(bool on);
    void setImportPhotos(PhotoList photos) { importPhotos_ = std::move(photos); }
    // Keeps the import photos whose path is in `paths`.
    void retainImports(const QSet<QString>& paths);

    bool setBusy(bool busy);
    // While saving is off every status ends with the reason, lest a later one hide it; a
    // status that speaks of saving already says so.
    bool setStatus(const QString& status, const std::optional<QString>& savingOffReason);

    // The one file-name search match, shared by the grid's list and the similar groups.
    bool matchesQuery(const Photo& photo) const;
    // The grid's list of the section: `available` or, offline, `unavailable`, narrowed by the
    // chosen folder, the decision of the keep and cleanup sections, and the query.
    PhotoList visible(const PhotoList& available, const PhotoList& unavailable, const Decision& decision) const;
    // The selected photos in library order.
    PhotoList picked(const PhotoList& photos) const;
    // The focused photo while it is readable, else the first picked one.
    std::optional<Photo> detailPhoto(const PhotoList& photos, const Readable& readable) const;
    // What the full-screen viewer steps through: the section's photos (in "similar", the
    // groups with a match for the query), readable ones only, each once.
    PhotoList browsingList(const std::function<PhotoList()>& visible, const QList<SimilarityGroup>& groups,
                           const Readable& readable) const;

private:
    std::optional<FileUrl> focusedPhotoURL_;
    QSet<FileUrl> selected_;
    bool busy_ = false;
    QString status_ = QStringLiteral("Ready");
    QString query_;
    QString section_ = Section::library;
    std::optional<FileUrl> selectedFolder_;
    bool compare_ = false;
    bool organize_ = false;
    PhotoList importPhotos_;
};

}  // namespace kerravine
