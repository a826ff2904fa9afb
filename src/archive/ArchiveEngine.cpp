#include "archive/ArchiveEngine.h"

#include "platform/FileHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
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

// One run's copying state.
class Copier {
public:
    Copier(const ArchivePlan& plan, const ArchiveRunOptions& options)
        : ops_(options.ops ? *options.ops : ArchiveFileOps::system()), stop_(options.stop),
          root_(plan.root.fsPath()) {}

    // Copies one item; returns its digest. Throws the item's failure. `planned` is what
    // planning saw of the source (null: only the planned digest, if any, is checked).
    std::string copyItem(const ArchiveItem& item, const FileVersion* planned) {
        const fs::path source = item.source.fsPath();
        const fs::path destination = item.destination.fsPath();
        UniqueFd src = ops_.openSource(source);
        if (planned && !FileVersion::of(src.get(), source).isSameVersion(*planned)) throw FileChanged();

        const fs::path temp = root_ / archive::partialName(archive::newUuid());
        const int tfd = ops_.createExclusive(temp, 0600);
        if (tfd < 0) throwErrno(destination);
        UniqueFd out(tfd);
        bool placed = false;
        try {
            const Write write = [this](int fd, const void* p, size_t n) { return ops_.write(fd, p, n); };
            HashFileOptions reading{.read = sourceReads(ops_), .stop = stop_, .expected = planned, .buffer = &buffer_};
            reading.onChunk = [&](std::span<const uint8_t> chunk, int64_t) {
                writeAll(out.get(), {reinterpret_cast<const char*>(chunk.data()), chunk.size()}, destination, write);
            };
            // The bytes read must be the planned file: by digest where planning took one,
            // and by version before and after (a write during the copy changes ctime).
            const std::string digest = toHex(hashFile(src.get(), source, reading));
            if (!item.digest.empty() && digest != item.digest) throw FileChanged();
            copyMetadata(src.get(), out.get());

            if (ops_.fsync(out.get()) != 0) throwErrno(destination);
            // Clean pages can now be dropped, so the check reads what the medium holds.
            (void)::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
            if (verify(out.get(), destination) != digest) throw mismatchError();
            if (ops_.close(out.release()) != 0) throwErrno(destination);

            const fs::path folder = destination.parent_path();
            makeFolders(folder);
            ops_.place(temp, destination);
            placed = true;
            try {
                syncFolder(ops_, folder);
            } catch (...) {
                // Not known to be on the disk: the report must not call it copied.
                ops_.unlink(destination);
                throw;
            }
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
    std::string verify(int fd, const fs::path& path) {
        const PositionalRead read = [this](int f, void* p, size_t n, int64_t at) { return ops_.pread(f, p, n, at); };
        return toHex(hashFile(fd, path, {.read = read, .stop = stop_, .buffer = &buffer_}));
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
    std::vector<uint8_t> buffer_;
    std::unordered_set<std::string> known_;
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
    if (skipDuplicates) {
        for (const Photo& photo : photos) {
            const auto version = FileVersion::tryRead(photo.url.fsPath());
            if (version && version->isRegular()) ++sizeCount[version->size];
        }
    }

    std::vector<uint8_t> buffer;
    std::unordered_set<std::string> seenDigests;
    std::unordered_set<QString> usedPaths;
    for (int i = 0; i < n; ++i) {
        const Photo& photo = photos[i];
        if (progress) progress(i + 1, n);
        checkCancelled(options.stop);
        const fs::path path = photo.url.fsPath();
        FileVersion version;
        std::string digest;
        try {
            UniqueFd fd = ops.openSource(path);
            version = FileVersion::of(fd.get(), path);
            const auto shared = sizeCount.find(version.size);
            if (skipDuplicates && (shared == sizeCount.end() || shared->second > 1)) {
                digest = toHex(hashFile(fd.get(), path,
                                        {.read = sourceReads(ops), .stop = options.stop, .expected = &version, .buffer = &buffer}));
            }
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            plan.failures.push_back(archive::failureLine(photo.url, describe(e, photo.url)));
            continue;
        }
        if (skipDuplicates && !digest.empty() && seenDigests.count(digest)) {
            ++plan.duplicates;
            continue;
        }
        const FileUrl folder = plan.root.appending(archive::monthFolder(photo.date));
        const QString name = photo.url.fileName();
        FileUrl target = folder.appending(name);
        for (int counter = 2; usedPaths.count(archive::collisionKey(target.path())); ++counter)
            target = folder.appending(archive::numberedName(name, counter));
        usedPaths.insert(archive::collisionKey(target.path()));
        if (!digest.empty()) seenDigests.insert(digest);
        plan.items.push_back(ArchiveItem{photo.url, target, digest, version.size});
        plan.versions.push_back(version);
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
    auto lastSave = now();
    const auto save = [&] {
        try {
            ops.writeReport(reportPath, report.toJson());
        } catch (const FileError& e) {
            throw ArchiveReportUnsaved(e, report);
        }
        lastSave = now();
    };
    save();

    Copier copier(plan, options);
    const int n = static_cast<int>(plan.items.size());
    for (int i = 0; i < n; ++i) {
        const ArchiveItem& item = plan.items[i];
        if (progress) progress(i + 1, n);
        try {
            checkCancelled(options.stop);
            const FileVersion* version = i < static_cast<int>(plan.versions.size()) ? &plan.versions[i] : nullptr;
            ArchiveItem copied = item;
            copied.digest = copier.copyItem(item, version);
            report.copied.push_back(std::move(copied));
        } catch (const Cancelled&) {
            save();
            throw ArchiveCancelled(report);
        } catch (const std::exception& e) {
            report.failures.push_back(archive::failureLine(item.source, describe(e, item.source)));
        }
        if (i + 1 == n || now() - lastSave >= kReportInterval) save();
    }
    // Every file and folder was synced on its own; this catches writeback errors elsewhere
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
