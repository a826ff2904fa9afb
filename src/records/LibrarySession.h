// LibrarySession: what library.json holds. Photos in library order, folders in the order
// added, marks keyed by photo path. Encoding is compact JSON, written
// by encodeSession here and read by decodeSession (SessionReader.h).
#pragma once

#include "records/Photo.h"
#include "records/ReviewMark.h"

#include <QList>

#include <optional>
#include <string>

namespace kerravine {

struct LibrarySession {
    PhotoList photos;
    QList<FileUrl> folders;
    std::optional<ReviewMarks> reviewMarks;
    friend bool operator==(const LibrarySession&, const LibrarySession&) = default;
};

std::string encodeSession(const LibrarySession& s);

}  // namespace kerravine
