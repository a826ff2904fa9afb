// FilmEditStore: the adjustments of every photo, kept in one JSON file with the stamp of the
// file version they belong to. Saved settings apply only while the photo's stamp is unchanged.
//
//   FilmEditStore store(FilmEditStore::locationBeside(sessionFile));
//   FilmEditSnapshot s = store.loadForEditing(photoPath);   // throws only for the photo's stamp
//   store.save(settings, photoPath, s.stamp);                 // throws SourceChangedError, ...
//
// Synchronous and not thread-safe: FilmEditStoreActor runs it on one FIFO thread. The file is
// read once; later changes by another process are not seen, which the library lock rules out
// (the file lies beside library.json, in the folder one running Kerravine holds).
//
// A symbolic link at the file's location is followed (reads and writes reach its target,
// the link stays). A file that cannot be used (damaged, another version, too large, not a
// regular file, refused) is never overwritten: it is set aside as
// "film-edits.json.unreadable-<date-time>", the store starts empty, and the next snapshot
// says so. Only a failure that is no fault of the file (out of memory or descriptors), or a
// file that cannot be moved, leaves it in place: the snapshot warns, saves fail, and the
// next call reads it again.
#pragma once

#include "film/editor/FilmEditsFile.h"
#include "film/engine/FilmSettings.h"
#include "platform/Errors.h"
#include "platform/FingerprintStamp.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kerravine {

// The photo's file no longer has the stamp the caller expected.
class SourceChangedError : public Error {
public:
    SourceChangedError();
};

// Far above any real adjustments file (about 300 bytes a photo: some 850,000 photos); a
// larger one is refused, and set aside, rather than read into memory.
inline constexpr uint64_t kMaxFilmEditsBytes = uint64_t(256) << 20;

inline constexpr const char* kSourceChangedText =
    "This photo changed on disk. Reload it before making further adjustments or exporting.";

// The adjustments file was set aside: saving goes on into a new, empty one.
struct FilmEditsSetAside {
    std::string reason;  // why the file could not be used
    std::string keptAs;  // the file name it was given
    friend bool operator==(const FilmEditsSetAside&, const FilmEditsSetAside&) = default;
};

struct FilmEditSnapshot {
    FilmSettings settings;                           // saved and clamped, or the defaults
    FingerprintStamp stamp;                          // the photo's stamp when opened
    std::optional<std::string> persistenceWarning;  // why the saved adjustments could not be consulted
    std::optional<FilmEditsSetAside> setAside;      // once, in the first snapshot after it happened
};

class FilmEditStore {
public:
    using StampReader = std::function<FingerprintStamp(const std::filesystem::path&)>;
    using SetAside = std::function<std::filesystem::path(const std::filesystem::path&)>;

    // Touches no file. `readStamp` defaults to FingerprintStamp::read.
    explicit FilmEditStore(std::filesystem::path fileURL, StampReader readStamp = {});

    // "film-edits.json" in the folder of the library file.
    static std::filesystem::path locationBeside(const std::filesystem::path& sessionFile);
    // Lexically normalised, then symbolic links resolved (a missing tail is kept as written).
    static std::filesystem::path canonicalPath(const std::filesystem::path& path);

    const std::filesystem::path& fileURL() const { return fileURL_; }
    // For tests: replaces setAsideUnreadable (a rename that fails).
    void setSetAsideFunction(SetAside fn) { setAside_ = std::move(fn); }

    // Throws the stamp error of the photo; trouble with the adjustments file becomes the warning.
    FilmEditSnapshot loadForEditing(const std::filesystem::path& photo);
    // Throws SourceChangedError when the photo has another stamp now, FileError when none.
    void validateSource(const std::filesystem::path& photo, const FingerprintStamp& expected);
    // Stores validatedForEditing(settings) and writes the whole file atomically. On any failure
    // the file and the cache are left as they were.
    void save(const FilmSettings& settings, const std::filesystem::path& photo, const FingerprintStamp& expected);
    // A renamed photo keeps its adjustments: its entry moves to the new path (size and dates
    // survive a rename). Nothing is written when it has no entry.
    void move(const std::filesystem::path& from, const std::filesystem::path& to);

private:
    FilmEditsDocument& read();
    std::filesystem::path file() const;
    FingerprintStamp stampOf(const std::filesystem::path& canonical) const;
    void write(const FilmEditsDocument& doc, const std::filesystem::path& canonical, const FingerprintStamp& expected);

    std::filesystem::path fileURL_;
    StampReader readStamp_;
    SetAside setAside_;
    std::optional<FilmEditsDocument> document_;
    std::optional<FilmEditsSetAside> setAsideNotice_;  // not yet handed to a snapshot
};

}  // namespace kerravine
