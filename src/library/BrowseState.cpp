/*
 * Holds the browsing choices as plain fields and derives photo lists from them on demand, caching
 * none, so a result is only as current as the arguments passed in. The setters that return bool
 * compare first and report false for an unchanged value. visible() narrows the library by section,
 * folder and query; browsingList() takes that list through a callback or, for similar photos,
 * takes whole groups. picked() and detailPhoto() look the selection up in the caller's list, so
 * selected URLs missing from it drop out.
 */
#include "library/BrowseState.h"

namespace kerravine {

// One matcher for the grid and the groups: composed form, then case folding, so "É" typed
// composed finds a decomposed "é"; accents still count. Most names are plain ASCII, where
// both steps reduce to an allocation-free case-insensitive search.
static QString matchForm(const QString& s) { return s.normalized(QString::NormalizationForm_C).toCaseFolded(); }

static bool isAscii(QStringView s) {
    for (QChar c : s)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// The last path component, without copying it.
static QStringView fileNameView(const FileUrl& url) {
    const QString& path = url.path();
    // With no slash lastIndexOf gives -1, so the view starts at 0; in "/a/b.jpg" it gives 2 and
    // the view starts at 3.
    return QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

static bool nameMatches(QStringView name, const QString& foldedQuery, bool asciiQuery) {
    // An ASCII name cannot contain a folded query that still has a non-ASCII character, so that
    // case ends without a search.
    if (isAscii(name)) return asciiQuery && name.contains(foldedQuery, Qt::CaseInsensitive);
    return matchForm(name.toString()).contains(foldedQuery);
}

// ---- selection ----

void BrowseState::setSelected(QSet<FileUrl> selected) {
    selected_ = std::move(selected);
    if (selected_.isEmpty()) focusedPhotoURL_.reset();
}

void BrowseState::toggle(const FileUrl& url) {
    QSet<FileUrl> next = selected_;
    if (next.contains(url)) next.remove(url);
    else next.insert(url);
    selected_ = std::move(next);
    // The focus lands on the toggled photo even when it was just removed: with {a, b}, toggling b
    // leaves {a} with the focus on b.
    if (selected_.isEmpty()) focusedPhotoURL_.reset();
    else focusedPhotoURL_ = url;
}

void BrowseState::focus(const FileUrl& url) {
    selected_.insert(url);
    focusedPhotoURL_ = url;
}

// Changes nothing here; handing the result to setSelected() also clears the focus when no photo is
// left.
QSet<FileUrl> BrowseState::selectedAmong(const QSet<FileUrl>& readable) const {
    QSet<FileUrl> kept;
    for (const FileUrl& u : selected_)
        if (readable.contains(u)) kept.insert(u);
    return kept;
}

bool BrowseState::rekey(const FileUrl& from, const FileUrl& to) {
    bool moved = false;
    if (selected_.remove(from)) {
        selected_.insert(to);
        moved = true;
    }
    // Tested apart from the selection, because the focus can rest on a photo that is not selected.
    if (focusedPhotoURL_ == from) {
        focusedPhotoURL_ = to;
        moved = true;
    }
    return moved;
}

// ---- section ----

bool BrowseState::setQuery(const QString& query) {
    if (query_ == query) return false;
    query_ = query;
    return true;
}

bool BrowseState::setSection(const QString& section) {
    if (section_ == section) return false;
    section_ = section;
    return true;
}

void BrowseState::showFolder(const FileUrl& folder) {
    selectedFolder_ = folder;
    section_ = Section::folder;
}

bool BrowseState::forgetFolder(const FileUrl& folder) {
    if (selectedFolder_ != folder) return false;
    selectedFolder_.reset();
    if (section_ == Section::folder) section_ = Section::library;
    return true;
}

// ---- sheets and footer ----

bool BrowseState::setCompare(bool on) {
    if (compare_ == on) return false;
    compare_ = on;
    return true;
}

bool BrowseState::setOrganize(bool on) {
    if (organize_ == on) return false;
    organize_ = on;
    return true;
}

void BrowseState::retainImports(const QSet<QString>& paths) {
    PhotoList imports;
    for (const Photo& p : importPhotos_)
        if (paths.contains(p.url.path())) imports.append(p);
    importPhotos_ = std::move(imports);
}

bool BrowseState::setBusy(bool busy) {
    if (busy_ == busy) return false;
    busy_ = busy;
    return true;
}

bool BrowseState::setStatus(const QString& status, const std::optional<QString>& savingOffReason) {
    QString text = status;
    if (savingOffReason && !text.startsWith(QStringLiteral("Could not save library: ")) &&
        !text.contains(QStringLiteral("changes will not be saved")))
        text += QStringLiteral(" · saving off: ") + *savingOffReason;
    // Compared after the suffix is added: "Ready" with the reason "disk full" is stored as "Ready
    // · saving off: disk full", and the same call again returns false.
    if (status_ == text) return false;
    status_ = std::move(text);
    return true;
}

// ---- lists ----

bool BrowseState::matchesQuery(const Photo& photo) const {
    if (query_.isEmpty()) return true;
    const QString folded = matchForm(query_);
    return nameMatches(fileNameView(photo.url), folded, isAscii(folded));
}

PhotoList BrowseState::visible(const PhotoList& available, const PhotoList& unavailable,
                               const Decision& decision) const {
    const PhotoList& base = section_ == Section::offline ? unavailable : available;
    const bool inFolder = section_ == Section::folder && selectedFolder_.has_value();
    const bool keepOnly = section_ == Section::keep;
    const bool cleanupOnly = section_ == Section::cleanup;
    // A folder section with no chosen folder ends up here as well and shows the whole list when
    // the query is empty.
    if (!inFolder && !keepOnly && !cleanupOnly && query_.isEmpty()) return base;
    const QString folded = matchForm(query_);
    const bool asciiQuery = isAscii(folded);
    PhotoList out;
    for (const Photo& p : base) {
        if (inFolder && !selectedFolder_->containsFile(p.url)) continue;
        // A photo without a decision yields an empty optional, which differs from both values, so
        // neither section shows it.
        if (keepOnly && decision(p) != ReviewDecision::keep) continue;
        if (cleanupOnly && decision(p) != ReviewDecision::cleanup) continue;
        if (!query_.isEmpty() && !nameMatches(fileNameView(p.url), folded, asciiQuery)) continue;
        out.append(p);
    }
    return out;
}

PhotoList BrowseState::picked(const PhotoList& photos) const {
    PhotoList out;
    if (selected_.isEmpty()) return out;
    for (const Photo& p : photos)
        if (selected_.contains(p.url)) out.append(p);
    return out;
}

std::optional<Photo> BrowseState::detailPhoto(const PhotoList& photos, const Readable& readable) const {
    if (selected_.isEmpty()) return std::nullopt;
    if (focusedPhotoURL_) {
        for (const Photo& p : photos) {
            if (p.url != *focusedPhotoURL_) continue;
            if (readable(p.url)) return p;
            // The focused photo was found but is unreadable: stop looking and fall back to the
            // picked ones.
            break;
        }
    }
    const PhotoList list = picked(photos);
    if (list.isEmpty()) return std::nullopt;
    return list.front();
}

PhotoList BrowseState::browsingList(const std::function<PhotoList()>& visible, const QList<SimilarityGroup>& groups,
                                    const Readable& readable) const {
    PhotoList list;
    if (section_ == Section::similar) {
        for (const SimilarityGroup& g : groups) {
            bool matches = false;
            for (const Photo& p : g.photos)
                if (matchesQuery(p)) {
                    matches = true;
                    break;
                }
            // One matching name brings in the whole group, including members whose names do not
            // match.
            if (matches) list.append(g.photos);
        }
    } else {
        list = visible();
    }
    PhotoList out;
    QSet<FileUrl> seen;
    for (const Photo& p : list) {
        // A photo may sit in several groups: (a, b) and (b, c) give a, b, c, each at its first
        // place.
        if (!readable(p.url) || seen.contains(p.url)) continue;
        seen.insert(p.url);
        out.append(p);
    }
    return out;
}

}  // namespace kerravine
