#include "film/editor/FilmEditStore.h"

#include "film/editor/FilmEditSettings.h"
#include "platform/Files.h"

#include <QString>

#include <cerrno>
#include <utility>

namespace kerravine {

namespace fs = std::filesystem;

SourceChangedError::SourceChangedError() : Error("Kerravine.FilmEditStoreError", 0, kSourceChangedText) {}

FilmEditStore::FilmEditStore(fs::path fileURL, StampReader readStamp)
    : fileURL_(std::move(fileURL)), readStamp_(std::move(readStamp)),
      setAside_([](const fs::path& p) { return setAsideUnreadable(p); }) {
    if (!readStamp_) readStamp_ = [](const fs::path& p) { return FingerprintStamp::read(p); };
}

fs::path FilmEditStore::locationBeside(const fs::path& sessionFile) {
    return fs::absolute(sessionFile).parent_path() / "film-edits.json";
}

fs::path FilmEditStore::canonicalPath(const fs::path& path) {
    std::error_code ec;
    fs::path normal = path.lexically_normal();
    fs::path resolved = fs::weakly_canonical(normal, ec);
    return ec ? normal : resolved;
}

FingerprintStamp FilmEditStore::stampOf(const fs::path& canonical) const { return readStamp_(canonical); }

fs::path FilmEditStore::file() const { return followLinks(fileURL_); }

// Whether a failure to use the file is the file's own: such a file is set aside. Running out
// of memory or descriptors says nothing about it.
static bool isFaultOfTheFile(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->domain() == kFilmEditsDomain;
    if (const auto* error = dynamic_cast<const FileError*>(&e)) {
        switch (error->errorNumber()) {
        case ENOMEM:
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
            return false;
        default:
            return true;
        }
    }
    return false;
}

FilmEditsDocument& FilmEditStore::read() {
    if (document_) return *document_;
    fs::path path = file();
    std::exception_ptr failure;
    try {
        document_ = decodeFilmEdits(readRegularFile(path, kMaxFilmEditsBytes));
        return *document_;
    } catch (const FileError& e) {
        if (e.isMissing()) return document_.emplace();
        if (!isFaultOfTheFile(e)) throw;
        // Links that never end: our own link goes, the user's links in the loop stay.
        if (e.errorNumber() == ELOOP) path = fileURL_;
        failure = std::current_exception();
    } catch (const std::exception& e) {
        if (!isFaultOfTheFile(e)) throw;
        failure = std::current_exception();
    }
    // Nothing is cached when the file stays where it was, so the next call reads it again.
    FilmEditsSetAside notice{errorDescription(failure), {}};
    try {
        notice.keptAs = setAside_(path).filename().native();
    } catch (const std::exception&) {
        std::rethrow_exception(failure);
    }
    setAsideNotice_ = std::move(notice);
    return document_.emplace();
}

FilmEditSnapshot FilmEditStore::loadForEditing(const fs::path& photo) {
    const fs::path canonical = canonicalPath(photo);
    FilmEditSnapshot snapshot{defaultEditorSettings(), stampOf(canonical), std::nullopt};
    try {
        const FilmEditsDocument& doc = read();
        const auto it = doc.photos.find(canonical.native());
        if (it != doc.photos.end() && it->second.stamp.matches(snapshot.stamp))
            snapshot.settings = validatedForEditing(it->second.settings);
    } catch (const std::exception& e) {
        snapshot.persistenceWarning = errorDescription(e);
    }
    snapshot.setAside = std::exchange(setAsideNotice_, std::nullopt);
    return snapshot;
}

void FilmEditStore::validateSource(const fs::path& photo, const FingerprintStamp& expected) {
    // Canonical like the load, so a photo opened through a link compares with its target's stamp.
    if (stampOf(canonicalPath(photo)) != expected) throw SourceChangedError();
}

void FilmEditStore::save(const FilmSettings& settings, const fs::path& photo, const FingerprintStamp& expected) {
    const fs::path canonical = canonicalPath(photo);
    if (stampOf(canonical) != expected) throw SourceChangedError();
    // The cache is changed in place and put back on failure: no copy of a large document.
    FilmEditsDocument& doc = read();
    const std::string key = canonical.native();
    std::optional<FilmEditsEntry> previous;
    if (auto it = doc.photos.find(key); it != doc.photos.end()) previous = it->second;
    doc.photos[key] = FilmEditsEntry{validatedForEditing(settings), expected};
    try {
        write(doc, canonical, expected);
    } catch (...) {
        if (previous) doc.photos[key] = *previous;
        else doc.photos.erase(key);
        throw;
    }
}

void FilmEditStore::move(const fs::path& from, const fs::path& to) {
    const fs::path source = canonicalPath(from);
    const fs::path target = canonicalPath(to);
    if (source == target) return;
    const FilmEditsDocument& doc = read();
    const auto it = doc.photos.find(source.native());
    if (it == doc.photos.end()) return;
    FilmEditsDocument copy = doc;
    copy.photos[target.native()] = it->second;
    copy.photos.erase(source.native());
    const std::string bytes = encodeFilmEdits(copy);
    writeAtomically(file(), bytes, 0700);
    document_ = std::move(copy);
}

void FilmEditStore::write(const FilmEditsDocument& doc, const fs::path& canonical, const FingerprintStamp& expected) {
    // The key must read back: a path that is not UTF-8 would make the whole file unreadable.
    const QByteArray key = QByteArray::fromStdString(canonical.native());
    if (QString::fromUtf8(key).toUtf8() != key)
        throw Error(kFilmEditsDomain, ErrorCode::filmEditsBadPath, "The photo’s path cannot be stored in the adjustments file.");
    const std::string bytes = encodeFilmEdits(doc);
    // A change of the photo while the file was prepared makes the save fail without writing.
    if (stampOf(canonical) != expected) throw SourceChangedError();
    writeAtomically(file(), bytes, 0700);
}

}  // namespace kerravine
