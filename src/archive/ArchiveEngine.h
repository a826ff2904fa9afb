// ArchiveEngine: copies photos into a new dated tree under a destination, verifying every
// copy on the disk, never replacing a file, and keeping the run's report current.
//
//   ArchiveReport r = ArchiveEngine::copy(photos, destination, true, progress, {stopToken});
//
// Per item the source is streamed into a hidden ".<UUID>.partial" in the root (at most one
// exists at a time) and into SHA-256; the copy is fsynced, dropped from the page cache and
// hashed again from the device, then moved into place without replacing (placeNoReplace).
// Its folder is fsynced before the report lists it: once per folder for the copies placed
// since the last save, and a folder that fails its sync fails those copies (removed). Sources are read while planning only where a duplicate decision
// needs their digest; such a source is then copied without hashing it again when it is
// still the version planning hashed, and the copy must show the planned digest. Whether a
// source is still the planned file is told by its version (device, inode, size, mtime,
// ctime) before and after each read, and by its digest.
//
// Overlap: each file is read on a thread of its own a few 1 MiB chunks ahead of its writing
// and hashing (which run on two threads), writeback of the copy starts while it is being
// written, and planning hashes several files at a time. On a spinning disk (or one that
// says it spins) planning reads one file at a time and no next source is read ahead.
//
// Failures of one photo become report lines; only creating the root and writing the report
// end a run (thrown). A stop request ends the run: the temporary file is removed, the report
// saved, and ArchiveCancelled (a Cancelled) thrown with what was copied. Never a failure line.
//
// The report is written before the first copy, again as soon as the first copy is placed
// (a run killed in its first second still lists it), then at most once a second, and always
// after the last item and on cancellation. Its mode is left to the umask, as the folders' are. Blocking; runs on the caller's (background) thread,
// where the progress callbacks are also called; helper threads never outlive a call.
#pragma once

#include "archive/ArchiveFileOps.h"
#include "archive/ArchiveRecords.h"
#include "records/Photo.h"
#include "platform/Errors.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace kerravine {

struct ArchiveRunOptions {
    std::stop_token stop;
    ArchiveFileOps* ops = nullptr;  // nullptr: the real file system
    // Clock for the report's save throttle; steady_clock when empty.
    std::function<std::chrono::steady_clock::time_point()> clock;
    int threads = 0;  // files hashed at a time while planning; 0: the core count
    // Whether a device (a stat's st_dev) spins; isRotationalDevice when empty.
    std::function<bool(uint64_t device)> rotational;
};

// A run ended by a stop request; `report()` is what was copied (also saved on disk).
class ArchiveCancelled : public Cancelled {
public:
    explicit ArchiveCancelled(ArchiveReport report) : report_(std::move(report)) {}
    const ArchiveReport& report() const noexcept { return report_; }

private:
    ArchiveReport report_;
};

// A run ended because its report could not be written (a full disk, say). `report()` is the
// run as it stands: every copy it lists is in place and verified, which the file on disk may
// no longer show, so the user can still see what was copied.
class ArchiveReportUnsaved : public FileError {
public:
    ArchiveReportUnsaved(const FileError& cause, ArchiveReport report)
        : FileError(cause), report_(std::move(report)) {}
    const ArchiveReport& report() const noexcept { return report_; }

private:
    ArchiveReport report_;
};

class ArchiveEngine {
public:
    ArchiveEngine() = delete;

    using Progress = std::function<void(double fraction, const QString& text)>;
    using StepProgress = std::function<void(int index, int count)>;  // index from 1

    static constexpr const char* kSourceChanged = FileChanged::kText;
    static constexpr const char* kCopyMismatch = "The copy does not match the original (SHA-256 differs).";
    static constexpr auto kReportInterval = std::chrono::seconds(1);

    // Plans, then copies. Progress: i*0.4/n "Checking i of n…" while planning, then
    // 0.4 + i*0.6/max(n,1) "Copying i of n…". A plan without items writes nothing and
    // returns a report without logURL. Throws what execute() throws, or Cancelled; a
    // destination that is not an existing folder throws FileError before any source is read.
    static ArchiveReport copy(const PhotoList& photos, const FileUrl& destination, bool skipDuplicates,
                              const Progress& progress, const ArchiveRunOptions& options = {});

    // Decides root, names, duplicates and failure lines; creates nothing. Throws only
    // Cancelled.
    static ArchivePlan plan(const PhotoList& photos, const FileUrl& destination, bool skipDuplicates,
                            const StepProgress& progress, const ArchiveRunOptions& options = {});

    // Creates the root (no parents; fails if it exists) and copies the items. Throws
    // FileError when the root cannot be created, ArchiveReportUnsaved when the report cannot
    // be written, ArchiveCancelled on a stop.
    static ArchiveReport execute(const ArchivePlan& plan, const StepProgress& progress,
                                 const ArchiveRunOptions& options = {});

    // SHA-256 of a regular file as 64 lower-case hex characters, read in 1 MiB chunks.
    // Throws FileError/Error, or Cancelled when a stop is requested.
    static std::string hash(const FileUrl& url, std::stop_token stop = {});
};

}  // namespace kerravine
