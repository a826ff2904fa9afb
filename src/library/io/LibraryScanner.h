// LibraryScanner: the folder scan that turns a folder tree into photo records, and the
// exact-copy search by SHA-256 digest. Stateless; every function runs on the calling thread
// (a background worker, never the GUI thread) and shares nothing.
//
//   ScanResult r = LibraryScanner::scan(folder, [](int64_t n) { /* n photos so far */ }, token);
//   ExactCopiesResult d = LibraryScanner::duplicates(r.photos, {}, token);  // may throw Cancelled
//
// Thread-safe: any number of scans and searches may run at once.
#pragma once

#include "records/Photo.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <stop_token>

namespace kerravine {

struct ScanResult {
    PhotoList photos;      // in file-browser order of their paths
    int64_t skipped = 0;   // candidates (and folders) that could not be read
};

struct ExactCopiesResult {
    QList<PhotoList> groups;  // each of at least two photos, in path order; groups by first path
    int64_t failed = 0;       // photos left out because they could not be read or changed
};

namespace LibraryScanner {

// "jpg", "jpeg", "heic", "png", "tif", "tiff" and the 24 RAW extensions; lower case.
const QSet<QString>& supportedExtensions();

// Called with the number of photos collected so far, at every multiple of 100.
using ScanProgress = std::function<void(int64_t photos)>;

// Walks `folder` (followed if it is itself a symlink) and its subfolders, never following
// symlinks inside, skipping hidden entries (names starting with ".") and package folders
// (.app, .bundle, .framework, .photoslibrary). A candidate is a regular file whose
// extension, lower-cased in ASCII, is supported. Each candidate's stored pixel size and EXIF
// capture date are read from its header.
//
// Never throws. `skipped` counts candidates that cannot be read (no image, no status,
// a name that is not UTF-8) and subfolders that cannot be opened; a folder that cannot be
// opened at all gives no photos and skipped = 1. A stop request ends the walk; what was
// collected so far is returned, sorted.
//
// Order: the file browser's order of the full path text (QCollator of the system locale,
// numeric, case-insensitive; a locale without collation rules falls back to en_US), with
// byte order breaking ties so the order is the same on every run.
ScanResult scan(const FileUrl& folder, const ScanProgress& progress = {}, std::stop_token stop = {});

// Called after each chunk of a file has been hashed, with the file and the bytes of it read
// so far. Throwing fails that file; throwing Cancelled stops the whole search.
using ChunkCallback = std::function<void(const FileUrl& file, int64_t bytesSoFar)>;

// Test seams.
struct ExactSearchHooks {
    std::function<void()> afterHashing;               // once, before the final stamp confirmation
    std::function<void(const FileUrl&)> beforeDigest;  // on the hashing thread, before a file opens
    std::function<bool(uint64_t device)> rotational;  // isRotationalDevice unless given
    std::function<bool(const FileUrl&)> cached;        // isWhollyCached unless given
    int threads = 0;                                  // hashing threads without a callback; 0: core count
};

// Groups the photos whose files are byte-identical. Only files of equal size are read, in
// 1 MiB chunks: one after another when `didReadChunk` is given, otherwise several at once
// on pools::compute() (the caller hashes too, so a full pool only slows the search). When
// any file lies on a spinning disk, only files wholly in the page cache are hashed at once;
// the others follow one at a time in input order. The groups are the same either way. A file is
// trusted only while its stamp (device, inode, size, modification and status-change times
// to the nanosecond) stays the same: at opening, after the last read, and again before it
// is reported. A file that fails a check
// counts once in `failed` and is left out. Reported photos carry the size found now.
//
// Throws Cancelled when `stop` is requested (checked per photo and per 1 MiB read), so a
// stopped search never looks like "no copies"; nothing else is thrown.
ExactCopiesResult duplicates(const PhotoList& photos, const ChunkCallback& didReadChunk = {},
                             std::stop_token stop = {}, const ExactSearchHooks& hooks = {});

}  // namespace LibraryScanner

}  // namespace kerravine
