// LibrarySession: what library.json holds. Photos in library order, folders in the order
// added, marks keyed by photo path. Encoding is compact JSON (see the README's format).
#pragma once

#include "library/records/Photo.h"
#include "library/records/ReviewMark.h"

#include <QList>

#include <optional>
#include <string>
#include <string_view>

namespace kerravine {

struct LibrarySession {
    PhotoList photos;
    QList<FileUrl> folders;
    std::optional<ReviewMarks> reviewMarks;
    friend bool operator==(const LibrarySession&, const LibrarySession&) = default;
};

json::Value toJson(const Photo& p);
Photo photoFromJson(const json::Value& v, std::string_view where);

std::string encodeSession(const LibrarySession& s);
// Throws JsonError (or Error for a URL that does not parse) with an English description.
LibrarySession decodeSession(std::string_view text);

}  // namespace kerravine
