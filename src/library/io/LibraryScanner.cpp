// LibraryScanner: the folder scan, through the walk and the image module's header reads, and
// the exact-copy search (size buckets, SHA-256 digests, version checks).
#include "library/io/LibraryScanner.h"

#include "library/io/FolderScan.h"
#include "platform/BlockDevice.h"
#include "platform/Errors.h"
#include "platform/FileHash.h"
#include "platform/TaskGroup.h"
#include "platform/image/ImageSource.h"

#include <QByteArray>
#include <QThread>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kerravine {

ScanResult LibraryScanner::scan(const FileUrl& folder, const ScanProgress& progress, std::stop_token stop) {
    return scanning::scanFolder(folder, progress, std::move(stop),
                                [](const std::filesystem::path& p) { return image::readProperties(p); });
}

// The exact-copy search.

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

bool anyOnSpinningDisk(const std::vector<ExactCandidate>& jobs, const LibraryScanner::ExactSearchHooks& hooks) {
    std::set<uint64_t> devices;
    for (const ExactCandidate& c : jobs) devices.insert(c.version.device);
    for (const uint64_t device : devices)
        if (hooks.rotational ? hooks.rotational(device) : isRotationalDevice(static_cast<dev_t>(device))) return true;
    return false;
}

int coreWidth(size_t files, const LibraryScanner::ExactSearchHooks& hooks) {
    const int cores = hooks.threads > 0 ? hooks.threads : std::max(1, QThread::idealThreadCount());
    return static_cast<int>(std::min<size_t>(static_cast<size_t>(cores), files));
}

// Digests of jobs[picked[k]] into digests[picked[k]], hashed `width` at a time by the caller
// and helpers on pools::compute(), claimed in order, so the caller never waits for pool
// room. Throws Cancelled after every claimed file is done.
void parallelDigests(const std::vector<ExactCandidate>& jobs, const std::vector<size_t>& picked, int width,
                     const std::stop_token& stop, const LibraryScanner::ExactSearchHooks& hooks,
                     std::vector<std::optional<std::string>>& digests) {
    // A read buffer for each thread, kept across its files: a buffer that stays on one core
    // stays in its cache.
    std::mutex buffersMutex;
    std::map<std::thread::id, std::vector<uint8_t>> buffers;
    const bool all = runIndexed(picked.size(), width, stop, [&](size_t k) {
        std::vector<uint8_t>* buffer = nullptr;
        {
            std::lock_guard lock(buffersMutex);
            buffer = &buffers[std::this_thread::get_id()];
        }
        std::optional<std::string> digest;
        try {
            const ExactCandidate& job = jobs[picked[k]];
            if (hooks.beforeDigest) hooks.beforeDigest(job.photo.url);
            digest = digestOf(job, *buffer, {}, stop);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            digest.reset();
        }
        digests[picked[k]] = std::move(digest);
    });
    if (!all || stop.stop_requested()) throw Cancelled();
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

    // Phase 2: digests of files that share their size with another file, taken in bucket
    // order, so the groups come out the same however many threads hash them.
    std::vector<ExactCandidate> jobs;
    for (auto& [size, bucket] : bySize)
        if (bucket.size() >= 2) std::move(bucket.begin(), bucket.end(), std::back_inserter(jobs));
    bySize.clear();

    std::map<std::string, std::vector<ExactCandidate>> byDigest;
    const auto keep = [&](ExactCandidate& c, std::optional<std::string>& digest) {
        if (digest)
            byDigest[std::move(*digest)].push_back(std::move(c));
        else
            ++result.failed;
    };
    std::vector<std::optional<std::string>> digests(jobs.size());
    // Which files go to several threads at once; the rest are read one after another.
    std::vector<size_t> together, inTurn;
    if (!didReadChunk && jobs.size() >= 2) {
        const bool spins = anyOnSpinningDisk(jobs, hooks);
        for (size_t i = 0; i < jobs.size(); ++i) {
            checkCancelled(stop);
            const bool cached = spins && (hooks.cached ? hooks.cached(jobs[i].photo.url) : isWhollyCached(jobs[i].photo.url.fsPath()));
            (!spins || cached ? together : inTurn).push_back(i);
        }
        if (together.size() < 2) {
            inTurn.insert(inTurn.end(), together.begin(), together.end());
            std::sort(inTurn.begin(), inTurn.end());
            together.clear();
        }
    } else {
        for (size_t i = 0; i < jobs.size(); ++i) inTurn.push_back(i);
    }
    if (!together.empty()) parallelDigests(jobs, together, coreWidth(together.size(), hooks), stop, hooks, digests);
    std::vector<uint8_t> buffer;
    for (const size_t i : inTurn) {
        checkCancelled(stop);
        if (hooks.beforeDigest) hooks.beforeDigest(jobs[i].photo.url);
        digests[i] = digestOf(jobs[i], buffer, didReadChunk, stop);
    }
    for (size_t i = 0; i < jobs.size(); ++i) keep(jobs[i], digests[i]);
    jobs.clear();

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
