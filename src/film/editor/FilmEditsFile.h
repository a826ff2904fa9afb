// The film adjustments file "film-edits.json": its document and its byte form.
//
//   FilmEditsDocument doc = decodeFilmEdits(bytes);   // throws Error (domain "Kerravine.FilmEdits")
//   std::string bytes = encodeFilmEdits(doc);         // compact, sorted keys, "/" written "\/"
//
// Written by json::Writer: the file keeps the byte form of the original application's encoder
// (whole numbers without ".0", escaped slashes), which nlohmann's dump does not produce.
#pragma once

#include "film/engine/FilmSettings.h"
#include "platform/Errors.h"
#include "platform/FingerprintStamp.h"

#include <map>
#include <string>

namespace kerravine {

struct FilmEditsEntry {
    FilmSettings settings;
    FingerprintStamp stamp;  // the photo's stamp when the settings were saved
    friend bool operator==(const FilmEditsEntry&, const FilmEditsEntry&) = default;
};

struct FilmEditsDocument {
    int64_t version = 1;
    std::map<std::string, FilmEditsEntry> photos;  // canonical path -> entry; bytewise order
};

inline constexpr const char* kFilmEditsDomain = domain::filmEdits;
inline constexpr const char* kUnsupportedFilmEditsText = "Saved film adjustments use an unsupported format.";
inline constexpr const char* kUnreadableFilmEditsText =
    "The data couldn’t be read because it isn’t in the correct format.";

// Requires "version" and "photos", every entry's "settings" and "stamp", a stamp's integer
// "size"; an unknown stock, paper or format fails the whole file. Other members are ignored.
// A version other than 1 throws Error(kFilmEditsDomain, filmEditsUnsupported (1),
// kUnsupportedFilmEditsText); any other fault throws Error(kFilmEditsDomain, corruptFile (259),
// kUnreadableFilmEditsText); running out of
// memory is std::bad_alloc, no fault of the file. One streaming pass: besides the document,
// memory holds one entry at a time, whatever the size of the file or of its unknown members.
FilmEditsDocument decodeFilmEdits(std::string_view bytes);

// Every number must be finite (the store only writes validated settings); throws Error otherwise.
std::string encodeFilmEdits(const FilmEditsDocument& doc);

}  // namespace kerravine
