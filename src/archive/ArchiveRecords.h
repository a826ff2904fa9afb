// The records of one import run and the archive's on-disk layout.
//
//   ArchiveItem    the planned copy of one photo (id: its source)
//   ArchivePlan    everything decided before the first byte is copied; never stored
//   ArchiveReport  the result, written as "Kerravine-report.json" in the run's root
//
// Layout: <destination>/Kerravine-yyyy-MM-dd-HHmmss-XXXXXXXX/{yyyy/MM | Unknown Date}/name,
// dates in the current time zone, formatted without any locale. Plain values.
#pragma once

#include "platform/FileUrl.h"
#include "platform/FileVersion.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kerravine {

struct ArchiveItem {
    FileUrl source;
    FileUrl destination;
    std::string digest;  // 64 lower-case hex characters
    int64_t bytes = 0;

    const FileUrl& id() const { return source; }
    friend bool operator==(const ArchiveItem&, const ArchiveItem&) = default;
};

struct ArchivePlan {
    FileUrl root;
    // An item's digest is empty when no decision needed it (no other photo of the run has
    // its size, or duplicates are kept); the copy's own digest is then taken while copying.
    std::vector<ArchiveItem> items;
    int64_t duplicates = 0;
    std::vector<std::string> failures;
    std::vector<FileVersion> versions;  // what planning saw of each source, parallel to `items`
};

struct ArchiveReport {
    std::vector<ArchiveItem> copied;
    int64_t duplicates = 0;
    std::vector<std::string> failures;
    std::optional<FileUrl> logURL;

    friend bool operator==(const ArchiveReport&, const ArchiveReport&) = default;

    // Compact JSON: keys sorted, every "/" written "\/", URLs as percent-encoded file URLs,
    // other text raw UTF-8 (bytes that are not UTF-8 become U+FFFD). No trailing newline.
    std::string toJson() const;
    // Tolerant reader: unknown keys ignored, "logURL" optional. Throws JsonError or Error.
    static ArchiveReport fromJson(std::string_view text);
};

namespace archive {

inline constexpr const char* kReportName = "Kerravine-report.json";
inline constexpr const char* kUnknownDate = "Unknown Date";

// "Kerravine-2024-05-01-134502-1A2B3C4D" for the local time `now`; 36 characters.
QString rootName(time_t now, const QString& uuidUpper);
// "yyyy/MM" of a date (seconds since 2001-01-01 UTC) in the current time zone, or
// "Unknown Date" for none.
QString monthFolder(std::optional<double> date);
// "<stem>-<counter>.<ext>", without the dot when the name has no extension.
QString numberedName(const QString& fileName, int counter);
// The key under which planned destinations collide: NFC, then full case folding, so
// names the destination may treat as one (a.jpg/A.JPG, NFC/NFD) get distinct suffixes.
QString collisionKey(const QString& path);
// A fresh UUID's canonical upper-case text.
QString newUuid();

// A copy in progress: ".<UUID>.partial" in a run's root folder.
std::string partialName(const QString& uuid);
// Whether `name` is a root folder's name or a partial copy's, as this system writes them.
bool isRootName(std::string_view name);
bool isPartialName(std::string_view name);
// "<path>: <description>".
std::string failureLine(const FileUrl& source, const std::string& description);

}  // namespace archive
}  // namespace kerravine
