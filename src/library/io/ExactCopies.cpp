// The exact-copy search of LibraryScanner: size buckets, SHA-256 digests, version checks.
#include "library/io/LibraryScanner.h"

#include "platform/Errors.h"
#include "platform/FileHash.h"

#include <QByteArray>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kerravine {

namespace {

// Only regular files take part: symlinks, folders, FIFOs and devices are refused.
std::optional<FileVersion> regularVersion(const FileUrl& url) {
    if (url.isEmpty()) return std::nullopt;
    std::optional<FileVersion> v = FileVersion::tryRead(url.fsPath());
    if (!v || !v->isRegular()) return std::nullopt;
    return v;
}

bool unchanged(const std::optional<FileVersion>& now, const FileVersion& then) {
    return now && now->isSameVersion(then);
}

struct ExactCandidate {
    Photo photo;  // bytes replaced by the version's size
    FileVersion version;
};

// The digest of a candidate, or nullopt when it cannot be read as the version that was
// measured; cancellation travels as Cancelled.
std::optional<std::string> digestOf(const ExactCandidate& c, std::vector<uint8_t>& buffer,
                                    const LibraryScanner::ChunkCallback& didReadChunk, const std::stop_token& stop) {
    try {
        const std::filesystem::path path = c.photo.url.fsPath();
        // O_NOFOLLOW|O_NONBLOCK: a file swapped for a FIFO or a symlink cannot block or
        // redirect the read.
        UniqueFd fd = openRegularFile(path);
        checkCancelled(stop);
        HashFileOptions options{.stop = stop, .expected = &c.version, .buffer = &buffer};
        if (didReadChunk) options.onChunk = [&](std::span<const uint8_t>, int64_t total) { didReadChunk(c.photo.url, total); };
        const Sha256Digest digest = hashFile(fd.get(), path, options);
        if (!unchanged(regularVersion(c.photo.url), c.version)) return std::nullopt;
        return toHex(digest);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Plain Unicode order: canonical composition, then code points (UTF-8 byte order equals
// code-point order; UTF-16 order would not).
QByteArray plainOrderKey(const Photo& p) { return p.url.path().normalized(QString::NormalizationForm_C).toUtf8(); }

PhotoList inPlainPathOrder(const std::vector<Photo>& photos) {
    std::vector<std::pair<QByteArray, Photo>> keyed;
    keyed.reserve(photos.size());
    for (const Photo& p : photos) keyed.emplace_back(plainOrderKey(p), p);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    PhotoList out;
    out.reserve(static_cast<qsizetype>(keyed.size()));
    for (auto& [key, photo] : keyed) out.push_back(std::move(photo));
    return out;
}

}  // namespace

ExactCopiesResult LibraryScanner::duplicates(const PhotoList& photos, const ChunkCallback& didReadChunk,
                                             std::stop_token stop, const ExactSearchHooks& hooks) {
    ExactCopiesResult result;

    // Phase 1: versions and size buckets; ordered maps keep the work deterministic.
    std::map<int64_t, std::vector<ExactCandidate>> bySize;
    for (const Photo& photo : photos) {
        checkCancelled(stop);
        const std::optional<FileVersion> version = regularVersion(photo.url);
        if (!version) {
            ++result.failed;
            continue;
        }
        ExactCandidate c{photo, *version};
        c.photo.bytes = version->size;
        bySize[version->size].push_back(std::move(c));
    }

    // Phase 2: digests of files that share their size with another file.
    std::map<std::string, std::vector<ExactCandidate>> byDigest;
    std::vector<uint8_t> buffer;
    for (auto& [size, bucket] : bySize) {
        if (bucket.size() < 2) continue;
        for (ExactCandidate& c : bucket) {
            checkCancelled(stop);
            if (std::optional<std::string> digest = digestOf(c, buffer, didReadChunk, stop))
                byDigest[std::move(*digest)].push_back(std::move(c));
            else
                ++result.failed;
        }
    }
    bySize.clear();

    if (hooks.afterHashing) hooks.afterHashing();

    // Phase 3: confirm each file is still the one that was hashed, then group.
    for (auto& [digest, bucket] : byDigest) {
        std::vector<Photo> kept;
        for (const ExactCandidate& c : bucket) {
            checkCancelled(stop);
            if (!unchanged(regularVersion(c.photo.url), c.version)) {
                ++result.failed;
                continue;
            }
            kept.push_back(c.photo);
        }
        if (kept.size() >= 2) result.groups.push_back(inPlainPathOrder(kept));
    }

    std::vector<std::pair<QByteArray, qsizetype>> order;
    order.reserve(static_cast<size_t>(result.groups.size()));
    for (qsizetype i = 0; i < result.groups.size(); ++i) order.emplace_back(plainOrderKey(result.groups[i].front()), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<PhotoList> sorted;
    sorted.reserve(result.groups.size());
    for (const auto& [key, i] : order) sorted.push_back(std::move(result.groups[i]));
    result.groups = std::move(sorted);
    return result;
}

}  // namespace kerravine
