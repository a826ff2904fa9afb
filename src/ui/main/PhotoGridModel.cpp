#include "ui/main/PhotoGridModel.h"

#include "film/editor/FilmEditorModel.h"
#include "library/LibraryModel.h"
#include "similarity/SimilarityTypes.h"

#include <algorithm>

namespace kerravine {
namespace {

// More batches than this and one reset is cheaper for every view.
constexpr qsizetype kMaxBatches = 64;

// How one list becomes another, by keys: ranges removed (indexes of the old list, applied
// from the back), ranges inserted (indexes of the new list, applied from the front), and
// rows of the new list whose key stayed while the value changed.
struct ListDiff {
    bool reset = false;
    PhotoGridModel::Ranges removed;   // [first, last], ascending
    PhotoGridModel::Ranges inserted;  // [first, last], ascending
    QList<qsizetype> changed;
};

void appendToRuns(PhotoGridModel::Ranges& runs, qsizetype i) {
    if (!runs.isEmpty() && runs.back().second + 1 == i) runs.back().second = i;
    else runs.append({i, i});
}

template <class T, class KeyFn>
ListDiff diffLists(const QList<T>& before, const QList<T>& after, KeyFn key) {
    ListDiff d;
    const qsizetype n0 = before.size(), n1 = after.size();
    qsizetype p = 0;
    for (; p < n0 && p < n1 && key(before[p]) == key(after[p]); ++p)
        if (!(before[p] == after[p])) d.changed.append(p);
    qsizetype s = 0;
    for (; s < n0 - p && s < n1 - p && key(before[n0 - 1 - s]) == key(after[n1 - 1 - s]); ++s)
        if (!(before[n0 - 1 - s] == after[n1 - 1 - s])) d.changed.append(n1 - 1 - s);
    const qsizetype m0 = n0 - p - s, m1 = n1 - p - s;
    if (m0 == 0 && m1 == 0) return d;
    if (m0 == 0) {
        d.inserted.append({p, p + m1 - 1});
        return d;
    }
    if (m1 == 0) {
        d.removed.append({p, p + m0 - 1});
        return d;
    }
    // One item replaced by another in its place: a rename keeps its row.
    if (m0 == 1 && m1 == 1) {
        d.changed.append(p);
        return d;
    }
    using Key = std::decay_t<decltype(key(before[0]))>;
    QSet<Key> oldKeys, newKeys;
    oldKeys.reserve(m0);
    newKeys.reserve(m1);
    for (qsizetype i = p; i < p + m0; ++i) oldKeys.insert(key(before[i]));
    for (qsizetype j = p; j < p + m1; ++j) newKeys.insert(key(after[j]));
    for (qsizetype i = p; i < p + m0; ++i)
        if (!newKeys.contains(key(before[i]))) appendToRuns(d.removed, i);
    for (qsizetype j = p; j < p + m1; ++j)
        if (!oldKeys.contains(key(after[j]))) appendToRuns(d.inserted, j);
    // What stays must keep its order, else the rows moved: a reset says so plainly.
    qsizetype i = p, j = p, r = 0, k = 0;
    const auto isRemoved = [&](qsizetype at) {
        while (r < d.removed.size() && d.removed[r].second < at) ++r;
        return r < d.removed.size() && d.removed[r].first <= at;
    };
    const auto isInserted = [&](qsizetype at) {
        while (k < d.inserted.size() && d.inserted[k].second < at) ++k;
        return k < d.inserted.size() && d.inserted[k].first <= at;
    };
    for (;;) {
        while (i < p + m0 && isRemoved(i)) ++i;
        while (j < p + m1 && isInserted(j)) ++j;
        const bool oldDone = i == p + m0, newDone = j == p + m1;
        if (oldDone || newDone) {
            d.reset = oldDone != newDone;
            break;
        }
        if (!(key(before[i]) == key(after[j]))) {
            d.reset = true;
            break;
        }
        if (!(before[i] == after[j])) d.changed.append(j);
        ++i;
        ++j;
    }
    if (d.removed.size() + d.inserted.size() > kMaxBatches) d.reset = true;
    return d;
}

// True when both sets are one shared copy (so nothing changed); QSet has no isSharedWith,
// but iterators of one shared table compare equal.
template <class T>
bool sharesData(const QSet<T>& a, const QSet<T>& b) {
    if (a.size() != b.size()) return false;
    return a.isEmpty() || a.constBegin() == b.constBegin();
}

const QString& photoKey(const Photo& p) { return p.url.path(); }
const QString& groupKey(const PhotoGridModel::Group& g) { return g.anchor.path(); }

// Consecutive rows merged into [first, last] runs.
QList<std::pair<int, int>> runsOf(QList<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<std::pair<int, int>> runs;
    for (int row : rows) {
        if (!runs.isEmpty() && runs.back().second + 1 == row) runs.back().second = row;
        else runs.append({row, row});
    }
    return runs;
}

}  // namespace

PhotoGridModel::PhotoGridModel(LibraryModel& model, Shape shape, Feed feed, QObject* parent)
    : QAbstractItemModel(parent),
      model_(model),
      shape_(shape),
      lastSelected_(model.selected()),
      lastMarks_(model.reviewMarks()),
      lastAvailability_(model.availability()),
      refresh_(this, [this] { refreshList(); }) {
    connect(&model_, &LibraryModel::selectionChanged, this, &PhotoGridModel::onSelectionChanged);
    connect(&model_, &LibraryModel::marksApplied, this, &PhotoGridModel::onMarksApplied);
    connect(&model_, &LibraryModel::marksChanged, this, &PhotoGridModel::onMarksChanged);
    connect(&model_, &LibraryModel::availabilityChanged, this, &PhotoGridModel::onAvailabilityChanged);
    connect(&model_, &LibraryModel::thumbnailRevisionChanged, this,
            [this] { allRowsChanged({ThumbnailRevisionRole, IdentityRole}); });
    connect(&model_, &LibraryModel::busyChanged, this, [this] { allRowsChanged({FilmEnabledRole}); });
    if (feed == Feed::library) follow();
}

PhotoGridModel::~PhotoGridModel() = default;

void PhotoGridModel::follow() {
    auto request = [this] { refresh_.request(); };
    if (shape_ == Shape::photos) {
        // The list depends on the photos, their availability and (in the Import and Skip
        // sections) their marks; a new section, folder or search text replaces it.
        connect(&model_, &LibraryModel::libraryChanged, this, request);
        connect(&model_, &LibraryModel::derivedChanged, this, request);
        connect(&model_, &LibraryModel::availabilityChanged, this, request);
        connect(&model_, &LibraryModel::marksChanged, this, request);
        connect(&model_, &LibraryModel::sectionChanged, this, [this] {
            replacePending_ = true;
            refresh_.request();
        });
    } else {
        connect(&model_, &LibraryModel::similarityChanged, this, request);
        connect(&model_, &LibraryModel::sectionChanged, this, request);
    }
    refresh_.request();
}

void PhotoGridModel::refreshNow() {
    refresh_.request();
    refresh_.flush();
}

void PhotoGridModel::refreshList() {
    if (shape_ == Shape::photos) {
        PhotoList next = model_.visible();
        if (replacePending_) {
            replacePending_ = false;
            replacePhotos(std::move(next));
            return;
        }
        setPhotos(std::move(next));
        return;
    }
    const QList<SimilarityGroup>& all = model_.similarGroups();
    // Progress ticks and status changes leave the groups alone.
    if (all.isSharedWith(shownGroups_) && shownQuery_ == model_.query()) return;
    shownGroups_ = all;
    shownQuery_ = model_.query();
    setGroups(groupsFor(all, model_));
}

QList<PhotoGridModel::Group> PhotoGridModel::groupsFor(const QList<SimilarityGroup>& groups, const LibraryModel& model) {
    QList<Group> out;
    for (int i = 0; i < groups.size(); ++i) {
        const SimilarityGroup& g = groups[i];
        const bool shown = std::any_of(g.photos.begin(), g.photos.end(), [&](const Photo& p) { return model.matchesQuery(p); });
        if (shown) out.append(Group{i + 1, g.anchor.url, g.photos});
    }
    return out;
}

void PhotoGridModel::replacePhotos(PhotoList photos) {
    Q_ASSERT_X(shape_ == Shape::photos, "PhotoGridModel", "photo rows in the groups shape");
    ++listUpdates_;
    beginResetModel();
    photos_ = std::move(photos);
    lookupValid_ = false;
    endResetModel();
}

void PhotoGridModel::replaceGroups(QList<Group> groups) {
    Q_ASSERT_X(shape_ == Shape::groups, "PhotoGridModel", "group rows in the photos shape");
    ++listUpdates_;
    beginResetModel();
    groups_ = std::move(groups);
    lookupValid_ = false;
    endResetModel();
}

// Removals from the back (old indexes stay valid), then insertions from the front (each
// lands at its final index); afterwards `rows` has the keys of `next`.
template <class T>
void PhotoGridModel::applyBatches(QList<T>& rows, const QList<T>& next, const Ranges& removed, const Ranges& inserted) {
    ++listUpdates_;
    lookupValid_ = false;
    for (auto it = removed.crbegin(); it != removed.crend(); ++it) {
        beginRemoveRows({}, int(it->first), int(it->second));
        rows.remove(it->first, it->second - it->first + 1);
        endRemoveRows();
    }
    // Filling an empty list (the library as loaded) shares the new one instead of copying.
    if (rows.isEmpty() && inserted.size() == 1 && inserted[0].first == 0 && inserted[0].second == next.size() - 1) {
        beginInsertRows({}, 0, int(next.size()) - 1);
        rows = next;
        endInsertRows();
        return;
    }
    for (const auto& [first, last] : inserted) {
        beginInsertRows({}, int(first), int(last));
        rows.insert(first, last - first + 1, T{});
        std::copy(next.cbegin() + first, next.cbegin() + last + 1, rows.begin() + first);
        endInsertRows();
    }
}

void PhotoGridModel::setPhotos(PhotoList photos) {
    Q_ASSERT_X(shape_ == Shape::photos, "PhotoGridModel", "photo rows in the groups shape");
    if (photos.isSharedWith(photos_)) return;
    const ListDiff d = diffLists(photos_, photos, photoKey);
    if (d.reset) return replacePhotos(std::move(photos));
    if (d.removed.isEmpty() && d.inserted.isEmpty() && d.changed.isEmpty()) {
        photos_ = std::move(photos);
        return;
    }
    applyBatches(photos_, photos, d.removed, d.inserted);
    photos_ = std::move(photos);
    QList<int> rows;
    for (qsizetype row : d.changed) rows.append(int(row));
    for (const auto& [first, last] : runsOf(rows)) Q_EMIT dataChanged(index(first, 0), index(last, 0));
}

void PhotoGridModel::setGroups(QList<Group> groups) {
    Q_ASSERT_X(shape_ == Shape::groups, "PhotoGridModel", "group rows in the photos shape");
    const ListDiff d = diffLists(groups_, groups, groupKey);
    if (d.reset) return replaceGroups(std::move(groups));
    if (d.removed.isEmpty() && d.inserted.isEmpty() && d.changed.isEmpty()) return;
    applyBatches(groups_, groups, d.removed, d.inserted);
    // A group whose photos were replaced one for one (a rename) keeps its rows; one whose
    // photos came or went leaves and comes back.
    for (qsizetype at : d.changed) {
        const int row = int(at);
        const PhotoList before = groups_[row].photos;
        if (before.size() == groups[row].photos.size()) {
            groups_[row] = groups[row];
            const QModelIndex parent = index(row, 0);
            Q_EMIT dataChanged(parent, parent);
            QList<int> rows;
            for (int i = 0; i < before.size(); ++i)
                if (!(before[i] == groups_[row].photos[i])) rows.append(i);
            for (const auto& [first, last] : runsOf(rows))
                Q_EMIT dataChanged(index(first, 0, parent), index(last, 0, parent));
            continue;
        }
        beginRemoveRows({}, row, row);
        groups_.remove(row);
        endRemoveRows();
        beginInsertRows({}, row, row);
        groups_.insert(row, groups[row]);
        endInsertRows();
    }
    groups_ = std::move(groups);
}

// ---- State changes ------------------------------------------------------------------------

qsizetype PhotoGridModel::photoRowCount() const {
    if (shape_ == Shape::photos) return photos_.size();
    qsizetype n = 0;
    for (const Group& g : groups_) n += g.photos.size();
    return n;
}

// The paths in one set and not the other, or nullopt once they are more than `cap` (then
// one signal per parent for every row says it as well, and sooner).
static std::optional<QSet<QString>> changedPaths(const QSet<FileUrl>& now, const QSet<FileUrl>& before, qsizetype cap) {
    if (std::abs(now.size() - before.size()) > cap) return std::nullopt;
    QSet<QString> paths;
    for (const FileUrl& u : now)
        if (!before.contains(u)) {
            paths.insert(u.path());
            if (paths.size() > cap) return std::nullopt;
        }
    for (const FileUrl& u : before)
        if (!now.contains(u)) {
            paths.insert(u.path());
            if (paths.size() > cap) return std::nullopt;
        }
    return paths;
}

void PhotoGridModel::onSelectionChanged() {
    const QSet<FileUrl>& now = model_.selected();
    const auto paths = changedPaths(now, lastSelected_, photoRowCount() / 2);
    lastSelected_ = now;
    if (!paths) return allRowsChanged({SelectedRole});
    rowsChanged(*paths, {SelectedRole});
}

// A mark names its photos: those rows, and the diffs of the signals that follow find
// nothing left (a diff of the marks and stamps costs milliseconds at 100,000 photos).
void PhotoGridModel::onMarksApplied(const QList<FileUrl>& photos) {
    lastMarks_ = model_.reviewMarks();
    lastAvailability_ = model_.availability();
    QSet<QString> paths;
    for (const FileUrl& u : photos) paths.insert(u.path());
    rowsChanged(paths, {DecisionRole, Qt::AccessibleTextRole});
}

void PhotoGridModel::onMarksChanged() {
    const ReviewMarks& now = model_.reviewMarks();
    if (now.isSharedWith(lastMarks_)) return;
    const QList<int> roles{DecisionRole, Qt::AccessibleTextRole};
    // A session's marks arriving at once: every row, without comparing them one by one.
    if (std::abs(now.size() - lastMarks_.size()) > photoRowCount() / 2) {
        lastMarks_ = now;
        return allRowsChanged(roles);
    }
    QSet<QString> paths;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto old = lastMarks_.constFind(it.key());
        if (old == lastMarks_.cend() || !(*old == *it)) paths.insert(it.key());
    }
    for (auto it = lastMarks_.cbegin(); it != lastMarks_.cend(); ++it)
        if (!now.contains(it.key())) paths.insert(it.key());
    lastMarks_ = now;
    rowsChanged(paths, roles);
}

// A decision needs the file readable and its stamp as when marked: readability changes touch
// those rows, stamp changes only the marked ones (a mark re-reads its file's stamp).
void PhotoGridModel::onAvailabilityChanged() {
    const LibraryAvailability& now = model_.availability();
    const QList<int> readableRoles{ReadableRole, DecisionRole, FilmEnabledRole, Qt::AccessibleTextRole};
    QSet<QString> readable, stamped;
    if (!sharesData(now.readable, lastAvailability_.readable)) {
        const auto changed = changedPaths(now.readable, lastAvailability_.readable, photoRowCount() / 2);
        if (!changed) {
            lastAvailability_ = now;
            return allRowsChanged(readableRoles);
        }
        readable = *changed;
    }
    if (!now.stamps.isSharedWith(lastAvailability_.stamps)) {
        const ReviewMarks& marks = model_.reviewMarks();
        for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
            const auto url = FileUrl::fromQString(it.key());
            if (!url || readable.contains(it.key())) continue;
            const auto before = lastAvailability_.stamps.constFind(*url);
            const auto after = now.stamps.constFind(*url);
            const bool hadStamp = before != lastAvailability_.stamps.cend(), hasStamp = after != now.stamps.cend();
            if (hadStamp != hasStamp || (hadStamp && !(*before == *after))) stamped.insert(it.key());
        }
    }
    lastAvailability_ = now;
    rowsChanged(readable, readableRoles);
    rowsChanged(stamped, {DecisionRole, Qt::AccessibleTextRole});
}

void PhotoGridModel::allRowsChanged(const QList<int>& roles) {
    if (shape_ == Shape::photos) {
        if (!photos_.isEmpty()) Q_EMIT dataChanged(index(0, 0), index(int(photos_.size()) - 1, 0), roles);
        return;
    }
    for (int g = 0; g < groups_.size(); ++g) {
        const QModelIndex parent = index(g, 0);
        if (!groups_[g].photos.isEmpty())
            Q_EMIT dataChanged(index(0, 0, parent), index(int(groups_[g].photos.size()) - 1, 0, parent), roles);
    }
}

void PhotoGridModel::rowsChanged(const QSet<QString>& paths, const QList<int>& roles) {
    if (paths.isEmpty()) return;
    const qsizetype rows = photoRowCount();
    // Most of the list: one signal per parent says it as well.
    if (paths.size() > rows / 2) return allRowsChanged(roles);
    const auto& map = lookup();
    QHash<int, QList<int>> byGroup;
    for (const QString& path : paths)
        for (auto it = map.constFind(path); it != map.cend() && it.key() == path; ++it)
            byGroup[it->group].append(it->row);
    for (auto it = byGroup.cbegin(); it != byGroup.cend(); ++it) {
        const QModelIndex parent = it.key() < 0 ? QModelIndex() : index(it.key(), 0);
        for (const auto& [first, last] : runsOf(it.value()))
            Q_EMIT dataChanged(index(first, 0, parent), index(last, 0, parent), roles);
    }
}

const QMultiHash<QString, PhotoGridModel::RowRef>& PhotoGridModel::lookup() const {
    if (lookupValid_) return lookup_;
    lookup_.clear();
    if (shape_ == Shape::photos) {
        lookup_.reserve(photos_.size());
        for (int i = 0; i < photos_.size(); ++i) lookup_.insert(photos_[i].url.path(), RowRef{-1, i});
    } else {
        for (int g = 0; g < groups_.size(); ++g)
            for (int i = 0; i < groups_[g].photos.size(); ++i)
                lookup_.insert(groups_[g].photos[i].url.path(), RowRef{g, i});
    }
    lookupValid_ = true;
    return lookup_;
}

// ---- The item model -------------------------------------------------------------------

QModelIndex PhotoGridModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return {};
    if (shape_ == Shape::photos) return !parent.isValid() && row < photos_.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    if (!parent.isValid()) return row < groups_.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    // A child's internal id is its group's row plus one; a top-level row's is zero.
    if (parent.internalId() != 0 || parent.row() >= groups_.size()) return {};
    if (row >= groups_[parent.row()].photos.size()) return {};
    return createIndex(row, 0, quintptr(parent.row()) + 1);
}

QModelIndex PhotoGridModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int PhotoGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    if (shape_ == Shape::photos) return parent.isValid() ? 0 : int(photos_.size());
    if (!parent.isValid()) return int(groups_.size());
    if (parent.internalId() != 0 || parent.row() >= groups_.size()) return 0;
    return int(groups_[parent.row()].photos.size());
}

int PhotoGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() && !isGroup(parent) ? 0 : 1;
}

bool PhotoGridModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

bool PhotoGridModel::isGroup(const QModelIndex& index) const {
    return shape_ == Shape::groups && index.isValid() && index.internalId() == 0 && index.row() < groups_.size();
}

const Photo* PhotoGridModel::photo(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.column() != 0) return nullptr;
    if (shape_ == Shape::photos) return index.row() < photos_.size() ? &photos_[index.row()] : nullptr;
    if (index.internalId() == 0) return nullptr;
    const qsizetype g = qsizetype(index.internalId() - 1);
    if (g >= groups_.size() || index.row() >= groups_[g].photos.size()) return nullptr;
    return &groups_[g].photos[index.row()];
}

QModelIndex PhotoGridModel::indexOf(const FileUrl& url) const {
    const auto& map = lookup();
    const auto it = map.constFind(url.path());
    if (it == map.cend()) return {};
    return it->group < 0 ? index(it->row, 0) : index(it->row, 0, index(it->group, 0));
}

std::optional<ReviewDecision> PhotoGridModel::decision(const QModelIndex& index) const {
    const Photo* p = photo(index);
    return p ? model_.decision(*p) : std::nullopt;
}

QString PhotoGridModel::accessibleLabel(const QString& fileName, std::optional<ReviewDecision> decision) {
    return decision ? fileName + QStringLiteral(", ") + shownName(decision) : fileName;
}

QVariant PhotoGridModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    if (isGroup(index)) {
        const Group& g = groups_[index.row()];
        switch (role) {
        case Qt::DisplayRole: return QStringLiteral("Group ") + QString::number(g.number);
        case SubtitleRole: return QString::number(g.photos.size()) + QStringLiteral(" photos");
        case GroupNumberRole: return g.number;
        case PhotoCountRole: return int(g.photos.size());
        default: return {};
        }
    }
    const Photo* p = photo(index);
    if (!p) return {};
    switch (role) {
    case Qt::DisplayRole:
    case FileNameRole: return p->url.fileName();
    case Qt::ToolTipRole:
    case PathRole: return p->url.path();
    case Qt::AccessibleTextRole: return accessibleLabel(p->url.fileName(), model_.decision(*p));
    case UrlRole: return QVariant::fromValue(p->url);
    case PhotoRole: return QVariant::fromValue(*p);
    case DecisionRole: {
        const auto d = model_.decision(*p);
        return d ? QVariant::fromValue(*d) : QVariant();
    }
    case ReadableRole: return model_.isReadable(*p);
    case SelectedRole: return model_.selected().contains(p->url);
    case ThumbnailRevisionRole: return qint64(model_.thumbnailRevision());
    case IdentityRole:
        return QString::fromStdString(p->url.toUrlString()) + QLatin1Char('-') + QString::number(model_.thumbnailRevision());
    case FilmEnabledRole:
        return FilmEditorModel::mayOpen(*p, model_.isReadable(*p), model_.busy());
    default: return {};
    }
}

Qt::ItemFlags PhotoGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (isGroup(index)) return Qt::ItemIsEnabled;
    const Photo* p = photo(index);
    if (!p) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemNeverHasChildren;
    if (model_.isReadable(*p)) f |= Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return f;
}

QHash<int, QByteArray> PhotoGridModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
    names.insert({{UrlRole, "url"},
                  {PhotoRole, "photo"},
                  {FileNameRole, "fileName"},
                  {PathRole, "path"},
                  {DecisionRole, "decision"},
                  {ReadableRole, "readable"},
                  {SelectedRole, "selected"},
                  {ThumbnailRevisionRole, "thumbnailRevision"},
                  {IdentityRole, "identity"},
                  {FilmEnabledRole, "filmEnabled"},
                  {SubtitleRole, "subtitle"},
                  {GroupNumberRole, "groupNumber"},
                  {PhotoCountRole, "photoCount"}});
    return names;
}

}  // namespace kerravine
