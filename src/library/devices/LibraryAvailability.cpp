#include "library/devices/LibraryAvailability.h"

#include "platform/FileVersion.h"
#include "platform/TaskGroup.h"
#include "platform/Worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringView>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace kerravine {

QString rawValue(FolderState s) {
    switch (s) {
        case FolderState::online:
            return QStringLiteral("Online");
        case FolderState::offline:
            return QStringLiteral("Offline");
        case FolderState::unavailable:
            return QStringLiteral("Unavailable");
    }
    return {};
}

std::optional<FolderState> folderStateFromRaw(const QString& text) {
    for (FolderState s : {FolderState::online, FolderState::offline, FolderState::unavailable})
        if (text == rawValue(s)) return s;
    return std::nullopt;
}

FsProbe::Status FsProbe::status(const fs::path& path, bool follow) const {
    Status out;
    const auto version =
        FileVersion::tryRead(path, follow ? FileVersion::Links::follow : FileVersion::Links::keep, &out.error);
    if (!version) return out;
    out.type = version->type;
    out.stamp = version->stamp();
    return out;
}

bool FsProbe::readable(const fs::path& path) const {
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

std::shared_ptr<const FsProbe> FsProbe::system() {
    static const auto probe = std::make_shared<const FsProbe>();
    return probe;
}

namespace {

FolderState folderState(const FsProbe& probe, const fs::path& path) {
    const FsProbe::Status st = probe.status(path, true);
    // Only "nothing there" is offline; EACCES on a parent, EIO from a pulled drive or a
    // symlink loop say something is there that cannot be used.
    if (st.error == ENOENT || st.error == ENOTDIR) return FolderState::offline;
    if (st.error != 0 || st.type != S_IFDIR) return FolderState::unavailable;
    return probe.readable(path) ? FolderState::online : FolderState::unavailable;
}

// Folders whose probe missed its deadline and is still stuck, per probe and path: a later
// pass counts them unavailable at once instead of leaving another thread on the same mount.
std::mutex gStuckMutex;
std::set<std::pair<const FsProbe*, std::string>> gStuck;

bool isStuck(const std::pair<const FsProbe*, std::string>& key) {
    std::lock_guard lock(gStuckMutex);
    return gStuck.contains(key);
}

struct FolderProbes {
    std::mutex mutex;  // taken before gStuckMutex
    std::condition_variable answered;
    std::vector<std::optional<FolderState>> states;
    std::vector<bool> abandoned;
    size_t remaining = 0;
};

std::vector<FolderState> probeFolders(const std::vector<fs::path>& paths, const InspectOptions& options) {
    auto shared = std::make_shared<FolderProbes>();
    shared->states.resize(paths.size());
    shared->abandoned.resize(paths.size(), false);
    const auto deadline = std::chrono::steady_clock::now() + options.folderDeadline;
    for (size_t i = 0; i < paths.size(); ++i) {
        auto key = std::pair(options.probe.get(), paths[i].native());
        if (isStuck(key)) {
            shared->states[i] = FolderState::unavailable;
            continue;
        }
        {
            std::lock_guard lock(shared->mutex);
            ++shared->remaining;
        }
        // A probe stuck in the kernel is left behind, never joined; the quit path knows it.
        startProbe("folder-probe", [shared, probe = options.probe, path = paths[i], key = std::move(key), i] {
            const FolderState state = folderState(*probe, path);
            std::lock_guard lock(shared->mutex);
            shared->states[i] = state;
            --shared->remaining;
            if (shared->abandoned[i]) {
                std::lock_guard stuck(gStuckMutex);
                gStuck.erase(key);
            }
            shared->answered.notify_all();
        });
    }
    std::unique_lock lock(shared->mutex);
    shared->answered.wait_until(lock, deadline, [&] { return shared->remaining == 0; });
    std::vector<FolderState> out;
    out.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!shared->states[i]) {
            shared->abandoned[i] = true;
            std::lock_guard stuck(gStuckMutex);
            gStuck.emplace(options.probe.get(), paths[i].native());
        }
        out.push_back(shared->states[i].value_or(FolderState::unavailable));
    }
    return out;
}

// True when the path has no empty, "." or ".." component and no trailing separator, so
// standardizing would not change it. One scan, since it runs for every photo.
bool isStandardPath(const QString& p) {
    const QChar* c = p.constData();
    const qsizetype n = p.size();
    if (n > 1 && c[n - 1] == QLatin1Char('/')) return false;
    for (qsizetype i = 0; i < n; ++i) {
        if (c[i] != QLatin1Char('/')) continue;
        qsizetype len = 0;
        while (i + 1 + len < n && c[i + 1 + len] != QLatin1Char('/')) ++len;
        if (len == 0 && i + 1 < n) return false;
        if (len == 1 && c[i + 1] == QLatin1Char('.')) return false;
        if (len == 2 && c[i + 1] == QLatin1Char('.') && c[i + 2] == QLatin1Char('.')) return false;
    }
    return true;
}

QString standardPath(const FileUrl& url) {
    return isStandardPath(url.path()) ? url.path() : url.standardized().path();
}

// The folders as standardized paths, with the root folder as "" so that every folder is
// found as the text before one of a file's separators.
class FolderSet {
    static constexpr size_t kLinearFolders = 8;

public:
    explicit FolderSet(const QList<FileUrl>& folders) {
        keys_.reserve(folders.size());
        for (const FileUrl& f : folders) {
            QString key = standardPath(f);
            if (key == QLatin1String("/")) key.clear();
            keys_.push_back(std::move(key));
        }
        for (const QString& key : keys_) set_.insert(QStringView(key));
    }

    bool empty() const { return set_.isEmpty(); }

    // True when a folder's components are a proper prefix of the file's.
    bool containsFile(const FileUrl& file) const {
        if (set_.isEmpty()) return false;
        const QString path = standardPath(file);
        const QStringView view(path);
        // A few folders: comparing prefixes costs less than hashing every ancestor.
        if (keys_.size() <= kLinearFolders) {
            for (const QString& key : keys_)
                if (view.size() > key.size() + 1 && view[key.size()] == QLatin1Char('/') && view.startsWith(key))
                    return true;
            return false;
        }
        for (qsizetype i = view.indexOf(QLatin1Char('/')); i >= 0; i = view.indexOf(QLatin1Char('/'), i + 1))
            if (set_.contains(view.left(i))) return true;
        return false;
    }

private:
    std::vector<QString> keys_;  // owns the text the views point into
    QSet<QStringView> set_;
};

}  // namespace

LibraryAvailability LibraryAvailability::inspect(const QList<FileUrl>& folders, const PhotoList& photos) {
    return inspect(folders, photos, InspectOptions());
}

LibraryAvailability LibraryAvailability::inspect(const QList<FileUrl>& folders, const PhotoList& photos,
                                                 const InspectOptions& options) {
    LibraryAvailability result;
    const FsProbe& probe = *options.probe;

    QList<FileUrl> distinct;
    std::vector<fs::path> paths;
    for (const FileUrl& folder : folders) {
        if (distinct.contains(folder)) continue;
        distinct.push_back(folder);
        paths.push_back(folder.fsPath());
    }
    const std::vector<FolderState> states = probeFolders(paths, options);
    QList<FileUrl> online;
    for (qsizetype i = 0; i < distinct.size(); ++i) {
        result.folders.insert(distinct[i], states[static_cast<size_t>(i)]);
        if (states[static_cast<size_t>(i)] == FolderState::online) online.push_back(distinct[i]);
    }

    const FolderSet onlineFolders(online);
    if (onlineFolders.empty()) return result;
    // Each photo costs two system calls that mostly wait on the kernel (or the disk): a few
    // threads over chunks of the list finish a 100,000-photo pass in a fraction of the time.
    const size_t n = static_cast<size_t>(photos.size());
    std::vector<std::optional<FingerprintStamp>> found(n);
    auto examine = [&](size_t i) {
        const Photo& photo = photos[static_cast<qsizetype>(i)];
        if (!onlineFolders.containsFile(photo.url)) return;
        const fs::path path = photo.url.fsPath();
        // Not followed through a symlink, and only a regular file: anything else at a
        // photo's path would hang or feed endless bytes to the readers.
        const FsProbe::Status st = probe.status(path, false);
        if (st.error != 0 || st.type != S_IFREG) return;
        if (!probe.readable(path)) return;
        found[i] = st.stamp;
    };
    constexpr size_t kChunk = 512;
    const size_t chunks = (n + kChunk - 1) / kChunk;
    runIndexed(chunks, 4, {}, [&](size_t c) {
        for (size_t i = c * kChunk; i < std::min(n, (c + 1) * kChunk); ++i) examine(i);
    });

    result.readable.reserve(photos.size());
    result.stamps.reserve(photos.size());
    for (size_t i = 0; i < n; ++i) {
        if (!found[i]) continue;
        const FileUrl& url = photos[static_cast<qsizetype>(i)].url;
        result.readable.insert(url);
        result.stamps.insert(url, *found[i]);
    }
    return result;
}

PhotoList LibraryAvailability::retaining(const PhotoList& photos, const QList<FileUrl>& folders) {
    const FolderSet set(folders);
    PhotoList out;
    for (const Photo& photo : photos)
        if (set.containsFile(photo.url)) out.push_back(photo);
    return out;
}

}  // namespace kerravine
