// Photo: one photo file of the library. Its id is its URL; equality and hashing take all
// five fields, so two records of one file that differ in size or date are different values.
#pragma once

#include "platform/FileUrl.h"

#include <QList>

#include <cstdint>
#include <optional>

namespace kerravine {

struct Photo {
    FileUrl url;
    int64_t bytes = 0;
    int64_t width = 0;
    int64_t height = 0;
    std::optional<double> date;  // capture date, seconds since 2001-01-01 UTC

    const FileUrl& id() const { return url; }
    friend bool operator==(const Photo&, const Photo&) = default;
};

size_t qHash(const Photo& p, size_t seed = 0) noexcept;

using PhotoList = QList<Photo>;

}  // namespace kerravine

template <>
struct std::hash<kerravine::Photo> {
    size_t operator()(const kerravine::Photo& p) const noexcept { return kerravine::qHash(p); }
};
