// SimilarityEngine: the "Near Duplicates" method from end to end: fingerprints, the
// fingerprint cache and the greedy grouping around anchors.
//
//   SimilarityResult r = SimilarityEngine::scan(photos, SimilarityLevel::balanced, cache, 4,
//                                               [](int64_t done, int64_t total) { ... }, token);
//   cache = r.cache;  // the caller replaces its cache with the returned one
//
// A scan fails only with Cancelled; a photo that cannot be fingerprinted is counted in
// `unreadable`. It fingerprints up to four photos at a time on pools::compute() and blocks
// the calling thread until they are done, so call it from another pool (pools::user()).
#pragma once

#include "platform/FileVersion.h"
#include "similarity/SimilarityTypes.h"
#include "similarity/VisualFingerprint.h"

#include <QHash>
#include <QList>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

class QThreadPool;

namespace kerravine {

// One entry of the near-duplicate cache. Entries are shared between the caches of
// successive runs, never copied.
struct CachedFingerprint {
    FileVersion version;  // read just before the fingerprint was made or reused, unchanged just after
    std::shared_ptr<const VisualFingerprint> fingerprint;
};

// Keyed by the URL's exact bytes: NFC- and NFD-named files are two entries.
using FingerprintCache = QHash<FileUrl, CachedFingerprint>;

struct SimilarityResult {
    QList<SimilarityGroup> groups;  // in path order of their anchors; each of 2 or more photos
    FingerprintCache cache;         // every scanned photo that has a fingerprint, low-detail ones too
    int64_t unreadable = 0;         // scanned photos without a fingerprint
    int64_t lowDetail = 0;          // fingerprinted photos left out of grouping (deviation < 0.025)
};

struct FingerprintedPhoto {
    Photo photo;
    std::shared_ptr<const VisualFingerprint> fingerprint;
};

// (finished, total); called on the scan's thread.
using ScanProgress = std::function<void(int64_t finished, int64_t total)>;

// What a scan reaches outside itself; empty members take the real ones.
struct ScanServices {
    std::function<FileVersion(const FileUrl&)> readVersion;           // FileVersion::read
    std::function<VisualFingerprint(const FileUrl&)> fingerprint;     // SimilarityEngine::fingerprint
    std::function<double()> clock;                                    // monotonic seconds
    QThreadPool* pool = nullptr;                                      // pools::compute()
};

namespace SimilarityEngine {

// Widest side of the rendition a fingerprint is made from.
inline constexpr int kRenditionSize = 256;

// Decodes an upright rendition of at most 256 px and fingerprints it. Throws
// image::ImageError with code 259 (corrupt file) for anything that yields no image.
VisualFingerprint fingerprint(const FileUrl& url);

SimilarityResult scan(const PhotoList& photos, SimilarityLevel level, const FingerprintCache& cache, int concurrency,
                      const ScanProgress& progress, const std::stop_token& token, const ScanServices& services = {});

// Greedy grouping of photos given in path order: each photo joins the closest earlier anchor
// that passes the match test (the earliest group on a tie) or opens a group. Returns the
// groups of two or more photos in the order they were opened. Throws Cancelled.
QList<SimilarityGroup> group(const std::vector<FingerprintedPhoto>& photos, SimilarityLevel level,
                             const std::stop_token& token = {});

}  // namespace SimilarityEngine

}  // namespace kerravine
