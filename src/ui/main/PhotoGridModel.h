// PhotoGridModel: the item model over what a card grid shows, read from LibraryModel.
//
//   PhotoGridModel grid(model, PhotoGridModel::Shape::photos);   // rows: model.visible()
//   grid.data(grid.index(0, 0), PhotoGridModel::SelectedRole).toBool();
//
// Two shapes. `photos` is a flat list (one row per photo). `groups` is a two-level tree: one
// row per shown similarity group (numbered by its place in the full group list, hidden when
// no photo of it matches the search text), its photos as child rows. One column.
//
// LibraryModel stays the owner of the state and the place actions go; this model only says
// what changed, as the model's change signals arrive:
// - a selection, mark, availability, revision or busy change emits dataChanged for the
//   rows it touched (a mark names its photos through LibraryModel::marksApplied: one photo
//   is one row); a change of most rows (a new revision or busy state, a library's first
//   availability) is one signal per parent;
// - a change of the library (photos added, removed, renamed, marked out of a section) is
//   diffed against the rows shown: rows are removed and inserted in batches, a photo
//   replaced in place (a rename) is one changed row;
// - a new section, folder or search text replaces the photo list: a reset. Group rows are
//   always diffed by anchor (a run's groups come and go in batches, a search hides and
//   shows groups); a reset only when groups changed order.
// List changes are applied once per event-loop turn (refreshNow() applies them at once).
// With Feed::manual the rows come only from setPhotos()/setGroups() (tests, other windows).
//
// GUI thread only. The LibraryModel must outlive this model.
#pragma once

#include "library/devices/LibraryAvailability.h"
#include "records/Photo.h"
#include "records/ReviewMark.h"
#include "ui/main/Coalescer.h"

#include <QAbstractItemModel>
#include <QMultiHash>
#include <QSet>

#include <optional>

namespace kerravine {

class LibraryModel;
struct SimilarityGroup;

class PhotoGridModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum class Shape { photos, groups };
    enum class Feed { library, manual };

    // Photo rows answer all but the group roles; group rows answer Qt::DisplayRole ("Group 2"),
    // SubtitleRole ("5 photos"), GroupNumberRole and PhotoCountRole.
    enum Role {
        UrlRole = Qt::UserRole + 1,  // FileUrl
        PhotoRole,                   // Photo
        FileNameRole,                // QString, also Qt::DisplayRole
        PathRole,                    // QString, also Qt::ToolTipRole
        DecisionRole,                // ReviewDecision, or an invalid QVariant for none
        ReadableRole,                // bool
        SelectedRole,                // bool
        ThumbnailRevisionRole,       // qint64
        IdentityRole,                // "file:///…-7": a new value means a new picture
        FilmEnabledRole,             // bool: "Film…" may open this photo now
        SubtitleRole,                // group rows
        GroupNumberRole,             // group rows: 1-based place in the full group list
        PhotoCountRole,              // group rows
    };
    // Qt::AccessibleTextRole is the card's label: "IMG_1.jpg, Import".

    struct Group {
        int number = 0;  // 1-based place in the full group list
        FileUrl anchor;  // identity
        PhotoList photos;
        friend bool operator==(const Group&, const Group&) = default;
    };

    PhotoGridModel(LibraryModel& model, Shape shape, Feed feed = Feed::library, QObject* parent = nullptr);
    ~PhotoGridModel() override;

    Shape shape() const { return shape_; }
    LibraryModel& library() const { return model_; }

    // Replaces the rows, as a diff against the current ones (see above). Photos shape only.
    void setPhotos(PhotoList photos);
    // Replaces the group rows, as a diff by anchor. Groups shape only. A group whose photos
    // were replaced one for one keeps its child rows (changed rows); any other change of its
    // photos removes and inserts the group.
    void setGroups(QList<Group> groups);
    // Applies a pending list change now (tests, snapshots).
    void refreshNow();
    int listUpdates() const { return listUpdates_; }  // list changes applied (not state changes)

    // The groups shown for the model's search text: a group is shown when one of its photos
    // matches; all its photos are rows.
    static QList<Group> groupsFor(const QList<SimilarityGroup>& groups, const LibraryModel& model);

    // Typed accessors beside data().
    const Photo* photo(const QModelIndex& index) const;  // nullptr for a group row
    bool isGroup(const QModelIndex& index) const;
    QModelIndex indexOf(const FileUrl& url) const;  // the first row showing it
    std::optional<ReviewDecision> decision(const QModelIndex& index) const;
    static QString accessibleLabel(const QString& fileName, std::optional<ReviewDecision> decision);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    using Ranges = QList<std::pair<qsizetype, qsizetype>>;  // [first, last] row runs

private:
    template <class T>
    void applyBatches(QList<T>& rows, const QList<T>& next, const Ranges& removed, const Ranges& inserted);
    struct RowRef {
        int group;  // -1 in the photos shape
        int row;
    };
    void follow();
    void refreshList();
    void replacePhotos(PhotoList photos);
    void replaceGroups(QList<Group> groups);
    void onSelectionChanged();
    void onMarksApplied(const QList<FileUrl>& photos);
    void onMarksChanged();
    void onAvailabilityChanged();
    void allRowsChanged(const QList<int>& roles);
    void rowsChanged(const QSet<QString>& paths, const QList<int>& roles);
    qsizetype photoRowCount() const;
    const QMultiHash<QString, RowRef>& lookup() const;

    LibraryModel& model_;
    Shape shape_;
    PhotoList photos_;     // photos shape
    QList<Group> groups_;  // groups shape
    QList<SimilarityGroup> shownGroups_;
    QString shownQuery_;
    QSet<FileUrl> lastSelected_;
    ReviewMarks lastMarks_;
    LibraryAvailability lastAvailability_;
    bool replacePending_ = false;
    int listUpdates_ = 0;
    mutable QMultiHash<QString, RowRef> lookup_;  // path -> rows; built on first need
    mutable bool lookupValid_ = false;
    Coalescer refresh_;
};

}  // namespace kerravine
