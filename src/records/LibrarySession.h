// LibrarySession: what library.json holds. Photos in library order, folders in the order
// added, marks keyed by photo path. Encoding is compact JSON, written
// by LibrarySession.cpp and read by SessionReader.cpp.
#pragma once

#include "records/Photo.h"
#include "records/ReviewMark.h"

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

std::string encodeSession(const LibrarySession& s);
// Throws JsonError with an English description naming the key.
LibrarySession decodeSession(std::string_view text);

}  // namespace kerravine
