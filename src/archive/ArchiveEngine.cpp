#include "archive/ArchiveEngine.h"

#include "archive/ChunkStream.h"
#include "platform/BlockDevice.h"
#include "platform/FileHash.h"
#include "platform/TaskGroup.h"

#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace kerravine {

namespace fs = std::filesystem;

namespace {

Error mismatchError() { return Error("Kerravine", static_cast<int>(FileProblem::corruptFile), ArchiveEngine::kCopyMismatch); }

// Reads through `ops` (the source's descriptor is read from its start, in order).
PositionalRead sourceReads(ArchiveFileOps& ops) {
    return [&ops](int fd, void* buffer, size_t size, int64_t) { return ops.read(fd, buffer, size); };
}

// The description of a failure line. The line starts with the source path already, so a
// file error names its path only when it is another one (the destination).
std::string describe(const std::exception& e, const FileUrl& source) {
    if (const auto* fe = dynamic_cast<const FileError*>(&e)) {
        std::string text = errnoText(fe->errorNumber());
        if (!fe->path().empty() && fe->path() != source.fsPath()) text += " (" + fe->path().string() + ")";
        return text;
    }
    return errorDescription(e);
}

std::string describe(const std::exception_ptr& error, const FileUrl& source) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e, source);
    }
}

// fsync of a folder; file systems that cannot sync folders (EINVAL, EROFS) are no failure.
void syncFolder(ArchiveFileOps& ops, const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwErrno(folder);
    UniqueFd owned(fd);
    if (ops.fsync(fd) != 0 && errno != EINVAL && errno != EROFS) throwErrno(folder);
}

// Metadata that travels with a copy; none of it may fail the item (FAT and exFAT have no
// modes or extended attributes).
void copyMetadata(int from, int to) {
    struct stat st {};
    if (::fstat(from, &st) != 0) return;
    (void)::fchmod(to, st.st_mode & 0777);
    const ssize_t listSize = ::flistxattr(from, nullptr, 0);
    if (listSize > 0) {
        std::string names(static_cast<size_t>(listSize), '\0');
        const ssize_t got = ::flistxattr(from, names.data(), names.size());
        std::string value;
        for (size_t at = 0; got > 0 && at < static_cast<size_t>(got);) {
            const char* name = names.c_str() + at;
            at += std::strlen(name) + 1;
            if (std::strncmp(name, "user.", 5) != 0) continue;
            const ssize_t len = ::fgetxattr(from, name, nullptr, 0);
            if (len < 0) continue;
            value.resize(static_cast<size_t>(len));
            const ssize_t read = ::fgetxattr(from, name, value.data(), value.size());
            if (read >= 0) (void)::fsetxattr(to, name, value.data(), static_cast<size_t>(read), 0);
        }
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(to, times);
}

// Whether any of the devices spins (parallel reads of several files would make it seek).
bool anySpins(const std::set<uint64_t>& devices, const ArchiveRunOptions& options) {
    for (const uint64_t device : devices) {
        const bool spins = options.rotational ? options.rotational(device) : isRotationalDevice(static_cast<dev_t>(device));
        if (spins) return true;
    }
    return false;
}

// SHA-256 of an open file with its reads on a thread of their own, one chunk ahead or more:
// one stream, so it suits a spinning disk too. With `expected`, as hashFile's.
std::string streamedDigest(int fd, const fs::path& path, const PositionalRead& read, const FileVersion* expected,
                           const std::stop_token& stop, archive::ChunkBuffers& buffers, int64_t expectedBytes) {
    if (expected && !FileVersion::of(fd, path).isSameVersion(*expected)) throw FileChanged();
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 sha;
    int64_t total = 0;
    const archive::ChunkRead reading = [&](uint8_t* p, size_t n, int64_t at) {
        const size_t got = readFully(fd, p, n, at, path, read);
        if (expected && at + static_cast<int64_t>(got) > expected->size) throw FileChanged();
        return got;
    };
    archive::streamChunks(reading, {[&](std::span<const uint8_t> chunk, int64_t) {
                              sha.update(chunk);
                              total += static_cast<int64_t>(chunk.size());
                          }},
                          stop, buffers, expectedBytes);
    if (expected && (total != expected->size || !FileVersion::of(fd, path).isSameVersion(*expected))) throw FileChanged();
    return toHex(sha.finish());
}

// One run's copying state.
class Copier {
public:
    Copier(const ArchivePlan& plan, const ArchiveRunOptions& options, bool prefetch)
        : ops_(options.ops ? *options.ops : ArchiveFileOps::system()), stop_(options.stop),
          root_(plan.root.fsPath()), prefetch_(prefetch) {}

    // Copies one item into place; returns its digest. Its folder is not synced yet. Throws
    // the item's failure. `planned` is what planning saw of the source (null: only the
    // planned digest, if any, is checked). `next` is the item after this one, whose source
    // is read ahead while this copy is flushed and checked.
    std::string copyItem(const ArchiveItem& item, const FileVersion* planned, const ArchiveItem* next) {
        const fs::path source = item.source.fsPath();
        const fs::path destination = item.destination.fsPath();
        UniqueFd src = ops_.openSource(source);
        if (planned && !FileVersion::of(src.get(), source).isSameVersion(*planned)) throw FileChanged();
        // Planning hashed this version of the file: when the bytes read are still that
        // version, its digest is the one the copy must show, and hashing them again on the
        // way would add nothing.
        const bool planDigestHolds = planned && !item.digest.empty();

        const fs::path temp = root_ / archive::partialName(archive::newUuid());
        const int tfd = ops_.createExclusive(temp, 0600);
        if (tfd < 0) throwErrno(destination);
        UniqueFd out(tfd);
        bool placed = false;
        try {
            // The bytes read must be the planned file: by version before and after (a write
            // during the copy changes ctime), and by digest where planning took one.
            Spawned<std::string> digesting =
                stream(src.get(), source, out.get(), destination, planned, planDigestHolds ? &item.digest : nullptr);
            // The rest of the copy starts going to the disk while the metadata is set and
            // the next source is asked for.
            (void)::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
            copyMetadata(src.get(), out.get());
            (void)::close(src.release());
            if (next) readAhead(*next);

            if (ops_.fsync(out.get()) != 0) throwErrno(destination);
            // Clean pages can now be dropped, so the check reads what the medium holds.
            (void)::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
            const std::string digest = digesting.get();
            if (!item.digest.empty() && digest != item.digest) throw FileChanged();
            if (verify(out.get(), destination) != digest) throw mismatchError();
            if (ops_.close(out.release()) != 0) throwErrno(destination);

            const fs::path folder = destination.parent_path();
            makeFolders(folder);
            ops_.place(temp, destination);
            placed = true;
            return digest;
        } catch (...) {
            if (!placed) {
                if (out) ops_.close(out.release());
                ops_.unlink(temp);
            }
            throw;
        }
    }

private:
    // Writeback of a copy is started every this many bytes, so the disk writes while the
    // rest is read and the fsync finds little left to do.
    static constexpr int64_t kWritebackBytes = 4 << 20;

    // Copies the source into `out`, reading ahead on one thread, writing on this one and
    // hashing on a third unless `known` (the planned digest) is given; returns the digest.
    // A small file is read whole, and its digest taken while the copy is flushed.
    Spawned<std::string> stream(int src, const fs::path& source, int out, const fs::path& destination,
                                    const FileVersion* planned, const std::string* known) {
        (void)::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (!known && planned && planned->size <= archive::kInlineBytes) return streamSmall(src, source, out, destination, *planned);
        const PositionalRead read = sourceReads(ops_);
        const archive::ChunkRead reading = [&](uint8_t* p, size_t n, int64_t at) {
            const size_t got = readFully(src, p, n, at, source, read);
            if (planned && at + static_cast<int64_t>(got) > planned->size) throw FileChanged();
            return got;
        };
        const Write write = [this](int fd, const void* p, size_t n) { return ops_.write(fd, p, n); };
        int64_t total = 0, flushedTo = 0;
        const archive::ChunkUse writing = [&](std::span<const uint8_t> chunk, int64_t at) {
            writeAll(out, {reinterpret_cast<const char*>(chunk.data()), chunk.size()}, destination, write);
            total = at + static_cast<int64_t>(chunk.size());
            if (total - flushedTo < kWritebackBytes) return;
            (void)::sync_file_range(out, flushedTo, total - flushedTo, SYNC_FILE_RANGE_WRITE);
            flushedTo = total;
        };
        Sha256 sha;
        const int64_t expected = planned ? planned->size : -1;
        if (known) {
            archive::streamChunks(reading, {writing}, stop_, buffers_, expected);
        } else {
            archive::streamChunks(reading, {writing, [&](std::span<const uint8_t> chunk, int64_t) { sha.update(chunk); }},
                                  stop_, buffers_, expected);
        }
        written_ = total;
        if (planned && (total != planned->size || !FileVersion::of(src, source).isSameVersion(*planned))) throw FileChanged();
        return Spawned<std::string>::ready(known ? *known : toHex(sha.finish()));
    }

    Spawned<std::string> streamSmall(int src, const fs::path& source, int out, const fs::path& destination,
                                         const FileVersion& planned) {
        if (!whole_) whole_ = std::make_unique_for_overwrite<uint8_t[]>(archive::kInlineBytes + 1);
        const size_t room = static_cast<size_t>(planned.size) + 1;  // a byte more tells a grown file
        size_t total = 0;
        for (;;) {
            checkCancelled(stop_);
            const size_t want = std::min(kHashChunkBytes, room - total);
            const size_t got = readFully(src, whole_.get() + total, want, static_cast<int64_t>(total), source, sourceReads(ops_));
            total += got;
            if (static_cast<int64_t>(total) > planned.size) throw FileChanged();
            if (got < want) break;
        }
        checkCancelled(stop_);
        const Write write = [this](int fd, const void* p, size_t n) { return ops_.write(fd, p, n); };
        writeAll(out, {reinterpret_cast<const char*>(whole_.get()), total}, destination, write);
        written_ = static_cast<int64_t>(total);
        if (static_cast<int64_t>(total) != planned.size || !FileVersion::of(src, source).isSameVersion(planned)) throw FileChanged();
        // The buffer is not touched again before the digest is taken (get(), or the
        // destructor, which waits). With no pool thread free it is taken in get().
        return Spawned<std::string>::start([bytes = whole_.get(), total] { return toHex(Sha256::of({bytes, total})); });
    }

    std::string verify(int fd, const fs::path& path) {
        const PositionalRead read = [this](int f, void* p, size_t n, int64_t at) { return ops_.pread(f, p, n, at); };
        return streamedDigest(fd, path, read, nullptr, stop_, buffers_, written_);
    }

    // A hint: the next source's first bytes start coming into the page cache while the disk
    // is busy with this copy's flush. Never on a spinning disk, where it would seek.
    void readAhead(const ArchiveItem& next) const {
        if (!prefetch_) return;
        constexpr off_t kAheadBytes = 64 << 20;
        const int fd = ::open(next.source.fsPath().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)::posix_fadvise(fd, 0, std::min(st.st_size, kAheadBytes), POSIX_FADV_WILLNEED);
        ::close(fd);
    }

    // Creates the folders between the root and `folder`, fsyncing each new one's parent.
    void makeFolders(const fs::path& folder) {
        if (known_.count(folder.native())) return;
        fs::path at = root_;
        for (const fs::path& part : folder.lexically_relative(root_)) {
            const fs::path parent = at;
            at /= part;
            if (known_.count(at.native())) continue;
            if (ops_.makeFolder(at, 0777) == 0) {
                syncFolder(ops_, parent);
            } else {
                const int err = errno;
                struct stat st {};
                if (err != EEXIST || ::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw FileError(err, at);
            }
            known_.insert(at.native());
        }
    }

    ArchiveFileOps& ops_;
    std::stop_token stop_;
    fs::path root_;
    bool prefetch_;
    archive::ChunkBuffers buffers_;
    std::unique_ptr<uint8_t[]> whole_;  // a small file, read whole
    int64_t written_ = 0;  // bytes of the copy being made
    std::unordered_set<std::string> known_;
};

// What planning learns of one photo's file.
struct SourceCheck {
    FileVersion version;
    std::string digest;   // empty when no decision needs it
    std::string failure;  // the failure line's description; empty when the file was read
    bool cancelled = false;
};

// Checks of the photos by index: the caller takes them in order (await), while up to
// `width - 1` helpers on pools::compute() claim the next unclaimed ones ahead of it. The
// caller runs a check itself when no helper has claimed it, so a busy pool only slows the
// run and never stalls it.
class AheadChecks {
public:
    using Check = std::function<SourceCheck(int index)>;

    AheadChecks(int count, int width, Check check)
        : check_(std::move(check)), results_(static_cast<size_t>(count)),
          group_(static_cast<size_t>(count), width, {}, [this](size_t i) { results_[i] = check_(static_cast<int>(i)); }) {}

    // The check of photo `i`, run here unless a helper has it.
    SourceCheck await(int i) {
        group_.await(static_cast<size_t>(i));
        return std::move(results_[static_cast<size_t>(i)]);
    }

private:
    Check check_;
    std::vector<SourceCheck> results_;
    TaskGroup group_;  // last: its destructor waits for the claimed checks
};

QString stepText(const char* verb, int i, int n) {
    return QString::fromLatin1(verb) + QLatin1Char(' ') + QString::number(i) + QStringLiteral(" of ") +
           QString::number(n) + QChar(0x2026);
}

// Partial copies of earlier runs into the same destination that were killed mid-copy. Only
// our own names, only regular files, and only ones nobody has written to for a while: a run
// of another Kerravine into the same destination may still be filling its own.
void removeStalePartials(const fs::path& destination) {
    constexpr auto kStaleAfter = std::chrono::minutes(10);
    std::error_code ec;
    for (const auto& run : fs::directory_iterator(destination, ec)) {
        std::error_code runError;
        if (!archive::isRootName(run.path().filename().native()) || !run.is_directory(runError) || run.is_symlink(runError))
            continue;
        for (const auto& entry : fs::directory_iterator(run.path(), runError)) {
            std::error_code entryError;
            if (!archive::isPartialName(entry.path().filename().native())) continue;
            if (entry.symlink_status(entryError).type() != fs::file_type::regular) continue;
            const auto written = entry.last_write_time(entryError);
            if (entryError || fs::file_time_type::clock::now() - written < kStaleAfter) continue;
            fs::remove(entry.path(), entryError);
        }
    }
}

}  // namespace

std::string ArchiveEngine::hash(const FileUrl& url, std::stop_token stop) {
    ArchiveFileOps& ops = ArchiveFileOps::system();
    const fs::path path = url.fsPath();
    UniqueFd fd = ops.openSource(path);
    return toHex(hashFile(fd.get(), path, {.read = sourceReads(ops), .stop = stop}));
}

ArchivePlan ArchiveEngine::plan(const PhotoList& photos, const FileUrl& destination, bool skipDuplicates,
                                const StepProgress& progress, const ArchiveRunOptions& options) {
    ArchiveFileOps& ops = options.ops ? *options.ops : ArchiveFileOps::system();
    ArchivePlan plan;
    plan.root = destination.appending(archive::rootName(std::time(nullptr), archive::newUuid()));
    const int n = static_cast<int>(photos.size());
    if (n == 0) return plan;

    // Only photos whose size another photo shares can be duplicates; the others need no
    // digest before their copy, which takes one anyway.
    std::unordered_map<int64_t, int> sizeCount;
    std::set<uint64_t> devices;
    if (skipDuplicates) {
        for (const Photo& photo : photos) {
            const auto version = FileVersion::tryRead(photo.url.fsPath());
            if (version && version->isRegular()) {
                ++sizeCount[version->size];
                devices.insert(version->device);
            }
        }
    }
    const auto needsDigest = [&](int64_t size) {
        const auto shared = sizeCount.find(size);
        return skipDuplicates && (shared == sizeCount.end() || shared->second > 1);
    };
    // Files are hashed several at a time ahead of the decisions, except on a spinning disk,
    // where one file at a time is read, ahead of its hashing.
    bool hashes = false;
    for (const auto& [size, count] : sizeCount) hashes = hashes || count > 1;
    const bool oneAtATime = !hashes || anySpins(devices, options);
    const int cores = options.threads > 0 ? options.threads : std::max(1, QThread::idealThreadCount());
    const int width = oneAtATime ? 1 : std::min(cores, n);

    archive::ChunkBuffers buffers;  // streamed one file at a time, on the caller's thread
    const auto check = [&](int i) {
        SourceCheck c;
        const Photo& photo = photos[i];
        const fs::path path = photo.url.fsPath();
        try {
            checkCancelled(options.stop);
            UniqueFd fd = ops.openSource(path);
            c.version = FileVersion::of(fd.get(), path);
            if (!needsDigest(c.version.size)) return c;
            c.digest = oneAtATime ? streamedDigest(fd.get(), path, sourceReads(ops), &c.version, options.stop, buffers,
                                                   c.version.size)
                                  : toHex(hashFile(fd.get(), path,
                                                   {.read = sourceReads(ops), .stop = options.stop, .expected = &c.version}));
        } catch (const Cancelled&) {
            c.cancelled = true;
        } catch (const std::exception& e) {
            c.failure = describe(e, photo.url);
        }
        return c;
    };
    AheadChecks checks(n, width, check);

    std::unordered_set<std::string> seenDigests;
    std::unordered_set<QString> usedPaths;
    for (int i = 0; i < n; ++i) {
        const Photo& photo = photos[i];
        if (progress) progress(i + 1, n);
        checkCancelled(options.stop);
        SourceCheck c = checks.await(i);
        if (c.cancelled) throw Cancelled();
        if (!c.failure.empty()) {
            plan.failures.push_back(archive::failureLine(photo.url, c.failure));
            continue;
        }
        if (skipDuplicates && !c.digest.empty() && seenDigests.count(c.digest)) {
            ++plan.duplicates;
            continue;
        }
        const FileUrl folder = plan.root.appending(archive::monthFolder(photo.date));
        const QString name = photo.url.fileName();
        FileUrl target = folder.appending(name);
        for (int counter = 2; usedPaths.count(archive::collisionKey(target.path())); ++counter)
            target = folder.appending(archive::numberedName(name, counter));
        usedPaths.insert(archive::collisionKey(target.path()));
        if (!c.digest.empty()) seenDigests.insert(c.digest);
        plan.items.push_back(ArchiveItem{photo.url, target, c.digest, c.version.size});
        plan.versions.push_back(c.version);
    }
    return plan;
}

ArchiveReport ArchiveEngine::execute(const ArchivePlan& plan, const StepProgress& progress,
                                     const ArchiveRunOptions& options) {
    ArchiveFileOps& ops = options.ops ? *options.ops : ArchiveFileOps::system();
    const auto now = [&] { return options.clock ? options.clock() : std::chrono::steady_clock::now(); };
    const fs::path root = plan.root.fsPath();
    removeStalePartials(root.parent_path());
    if (ops.makeFolder(root, 0777) != 0) throwErrno(root);
    try {
        syncFolder(ops, root.parent_path());
    } catch (const FileError&) {
        // The root exists; the first report save syncs the tree from here on.
    }

    ArchiveReport report;
    report.duplicates = plan.duplicates;
    report.failures = plan.failures;
    report.logURL = plan.root.appending(QString::fromLatin1(archive::kReportName));
    const fs::path reportPath = report.logURL->fsPath();
    // Copies in place whose folders are not synced yet, and the failures after them. The
    // report takes them in item order once those folders are synced, one fsync per folder
    // for the lot, before each save: a copy is listed only when its name is on the disk.
    struct Outcome {
        const ArchiveItem* copied = nullptr;  // with its digest
        std::string digest;
        std::string failure;
    };
    std::vector<Outcome> pending;
    const auto settle = [&] {
        std::map<fs::path, std::exception_ptr> folders;
        for (const Outcome& o : pending) {
            if (!o.copied) continue;
            const fs::path folder = o.copied->destination.fsPath().parent_path();
            if (folders.count(folder)) continue;
            try {
                syncFolder(ops, folder);
                folders[folder] = nullptr;
            } catch (const std::exception&) {
                folders[folder] = std::current_exception();
            }
        }
        for (Outcome& o : pending) {
            if (!o.copied) {
                report.failures.push_back(std::move(o.failure));
                continue;
            }
            const fs::path destination = o.copied->destination.fsPath();
            if (const std::exception_ptr error = folders[destination.parent_path()]) {
                // Not known to be on the disk: the report must not call it copied.
                ops.unlink(destination);
                report.failures.push_back(archive::failureLine(o.copied->source, describe(error, o.copied->source)));
                continue;
            }
            ArchiveItem copied = *o.copied;
            copied.digest = std::move(o.digest);
            report.copied.push_back(std::move(copied));
        }
        pending.clear();
    };
    auto lastSave = now();
    bool listedAny = false;  // whether a save has listed a copy
    const auto save = [&] {
        settle();
        try {
            ops.writeReport(reportPath, report.toJson());
        } catch (const FileError& e) {
            throw ArchiveReportUnsaved(e, report);
        }
        lastSave = now();
        listedAny = !report.copied.empty();
    };
    save();

    // Reading the next source ahead is a second file in flight: not on a spinning disk.
    std::set<uint64_t> devices;
    for (const FileVersion& v : plan.versions) devices.insert(v.device);
    if (const auto rootVersion = FileVersion::tryRead(root)) devices.insert(rootVersion->device);
    Copier copier(plan, options, !anySpins(devices, options));
    const int n = static_cast<int>(plan.items.size());
    for (int i = 0; i < n; ++i) {
        const ArchiveItem& item = plan.items[i];
        if (progress) progress(i + 1, n);
        try {
            checkCancelled(options.stop);
            const FileVersion* version = i < static_cast<int>(plan.versions.size()) ? &plan.versions[i] : nullptr;
            pending.push_back({&item, copier.copyItem(item, version, i + 1 < n ? &plan.items[i + 1] : nullptr), {}});
        } catch (const Cancelled&) {
            save();
            throw ArchiveCancelled(report);
        } catch (const std::exception& e) {
            pending.push_back({nullptr, {}, archive::failureLine(item.source, describe(e, item.source))});
        }
        // The first placed copy is saved at once rather than a second later, so that a run
        // killed early leaves a report that shows copies were made. Then one save a second.
        const bool firstCopy = !listedAny && !pending.empty() && pending.back().copied;
        if (i + 1 == n || firstCopy || now() - lastSave >= kReportInterval) save();
    }
    // Every file and folder was synced; this catches writeback errors elsewhere
    // on the volume, which cannot be pinned on an item any more.
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd >= 0) {
        (void)::syncfs(rootFd);
        ::close(rootFd);
    }
    return report;
}

ArchiveReport ArchiveEngine::copy(const PhotoList& photos, const FileUrl& destination, bool skipDuplicates,
                                  const Progress& progress, const ArchiveRunOptions& options) {
    // The root is made without parents, so a missing destination would fail anyway: fail
    // before planning spends seconds hashing the sources.
    if (!photos.isEmpty()) {
        const fs::path folder = destination.fsPath();
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) throwErrno(folder);
        if (!S_ISDIR(st.st_mode)) throw FileError(ENOTDIR, folder);
    }
    const auto planning = [&](int i, int n) {
        if (progress) progress(i * 0.4 / n, stepText("Checking", i, n));
    };
    const ArchivePlan plan = ArchiveEngine::plan(photos, destination, skipDuplicates, planning, options);
    if (plan.items.empty()) {
        ArchiveReport report;
        report.duplicates = plan.duplicates;
        report.failures = plan.failures;
        return report;
    }
    const auto copying = [&](int i, int n) {
        if (progress) progress(0.4 + i * 0.6 / std::max(n, 1), stepText("Copying", i, n));
    };
    return execute(plan, copying, options);
}

}  // namespace kerravine
