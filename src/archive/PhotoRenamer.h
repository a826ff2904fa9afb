// PhotoRenamer: renames one photo's file in its own folder, keeping its extension. The only
// place the application changes a user's original file, so it never replaces anything.
//
//   Photo renamed = PhotoRenamer::rename(photo, "Beach 2", libraryUrls);  // throws Error/FileError
//
// Refusals are Error(domain::rename, ErrorCode::renameRefused, message) with the texts below; other file-system
// failures surface as FileError. Runs on the caller's thread (a single same-folder move).
#pragma once

#include "records/Photo.h"
#include "platform/Errors.h"

#include <QSet>
#include <QString>

#include <filesystem>
#include <functional>
#include <string>

namespace kerravine {

class PhotoRenamer {
public:
    PhotoRenamer() = delete;

    static constexpr const char* kInvalidName = "Enter a valid filename without / or :.";
    static constexpr const char* kExists = "A file with this name already exists.";

    // Moves `from` to `to`, refusing with FileError(EEXIST) when anything exists at `to`.
    using Move = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

    // Trims `stem`, validates it, and moves the file to "<folder>/<stem>.<old extension>".
    // The same name returns `photo` unchanged without touching the disk. A target that any
    // record in `libraryUrls` already has is refused as existing, even when its file is gone,
    // so two records never share a URL. `move` defaults to placeNoReplace (tests inject).
    // The returned photo has the new URL and the other fields of `photo`.
    static Photo rename(const Photo& photo, const QString& stem, const QSet<FileUrl>& libraryUrls = {},
                        const Move& move = {});

    // The rename error with `message`; callers throw it.
    static Error failure(const std::string& message);
};

}  // namespace kerravine
