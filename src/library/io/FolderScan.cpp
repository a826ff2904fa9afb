#include "library/io/FolderScan.h"

#include "platform/image/ImageExtensions.h"
#include "platform/FingerprintStamp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace kerravine {

const QSet<QString>& LibraryScanner::supportedExtensions() { return image::photoExtensions(); }

namespace scanning {

namespace {

bool isCandidateName(std::string_view name) {
    const std::string ext = image::lowerExtension(name);
    return !ext.empty() && LibraryScanner::supportedExtensions().contains(QString::fromLatin1(ext.data(), qsizetype(ext.size())));
}

// Linux has no packages; folders with the other platform's package suffixes are treated as
// such, so drives shared with it give the same library.
bool isPackageName(std::string_view name) {
    const std::string ext = image::lowerExtension(name);
    return ext == "app" || ext == "bundle" || ext == "framework" || ext == "photoslibrary";
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

DirPtr openFolder(const std::string& path, bool followSymlink) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followSymlink ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return nullptr;
    DIR* d = ::fdopendir(fd);
    if (!d) ::close(fd);
    return DirPtr(d);
}

std::string joinPath(const std::string& folder, const char* name) {
    std::string p = folder;
    if (p.empty() || p.back() != '/') p.push_back('/');
    p += name;
    return p;
}

int twoDigits(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

std::optional<double> parseCaptureDate(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    static constexpr std::string_view shape = "dddd:dd:dd dd:dd:dd";
    if (text.size() != shape.size()) return std::nullopt;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digitWanted = shape[i] == 'd';
        const bool isDigit = text[i] >= '0' && text[i] <= '9';
        if (digitWanted != isDigit || (!digitWanted && text[i] != shape[i])) return std::nullopt;
    }
    const int year = twoDigits(text, 0) * 100 + twoDigits(text, 2);
    const int month = twoDigits(text, 5);
    const int day = twoDigits(text, 8);
    const int hour = twoDigits(text, 11);
    const int minute = twoDigits(text, 14);
    const int second = twoDigits(text, 17);
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // the zone's rule for that date decides
    errno = 0;
    const time_t t = ::mktime(&tm);
    if (t == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
    return static_cast<double>(t) - kUnixTo2001;
}

void sortInFileBrowserOrder(PhotoList& photos) {
    // The C locale has no collation rules (Qt then ignores numeric mode); the file browser
    // would still sort img2 before img10, so it falls back to English rules.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    struct Keyed {
        QCollatorSortKey key;
        QByteArray bytes;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<size_t>(photos.size()));
    for (qsizetype i = 0; i < photos.size(); ++i)
        keyed.push_back({collator.sortKey(photos[i].url.path()), photos[i].url.path().toUtf8(), i});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int c = a.key.compare(b.key);
        if (c != 0) return c < 0;
        return a.bytes < b.bytes;  // a.jpg and A.jpg: the same order on every run
    });
    PhotoList sorted;
    sorted.reserve(photos.size());
    for (const Keyed& k : keyed) sorted.push_back(std::move(photos[k.index]));
    photos = std::move(sorted);
}

ScanResult scanFolder(const FileUrl& folder, const LibraryScanner::ScanProgress& progress, std::stop_token stop,
                      const PropertyReader& readProperties) {
    ScanResult result;
    const std::string rootPath = folder.pathUtf8();
    // The chosen folder is followed even when it is a symlink: that is the user's choice.
    DirPtr root = folder.isEmpty() ? nullptr : openFolder(rootPath, true);
    if (!root) {
        result.skipped = 1;
        return result;
    }

    struct Pending {
        std::string path;
        DirPtr dir;
    };
    std::vector<Pending> stack;
    stack.push_back({rootPath, std::move(root)});
    bool stopped = false;
    while (!stack.empty() && !stopped) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        if (!current.dir) {
            current.dir = openFolder(current.path, false);
            if (!current.dir) {
                ++result.skipped;  // an unreadable subfolder is reported, not silently lost
                continue;
            }
        }
        const int dirFd = ::dirfd(current.dir.get());
        while (const dirent* entry = ::readdir(current.dir.get())) {
            if (stop.stop_requested()) {
                stopped = true;
                break;
            }
            const char* name = entry->d_name;
            if (name[0] == '.') continue;  // hidden, and "." and ".."
            unsigned char type = entry->d_type;
            struct stat st {};
            bool haveStat = false;
            if (type == DT_UNKNOWN) {
                if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (isCandidateName(name)) ++result.skipped;
                    continue;
                }
                haveStat = true;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                if (!isPackageName(name)) stack.push_back({joinPath(current.path, name), nullptr});
                continue;
            }
            if (type != DT_REG || !isCandidateName(name)) continue;
            if (!haveStat && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ++result.skipped;
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue;  // replaced since the listing

            const std::string path = joinPath(current.path, name);
            const std::optional<FileUrl> url = FileUrl::fromPath(path);
            if (!url) {
                ++result.skipped;  // a name that is not UTF-8 could never be opened again
                continue;
            }
            Photo photo;
            try {
                const image::ImageProperties props = readProperties(std::filesystem::path(path));
                photo.width = std::max<int64_t>(props.width, 0);
                photo.height = std::max<int64_t>(props.height, 0);
                if (props.dateTimeOriginal) photo.date = parseCaptureDate(*props.dateTimeOriginal);
            } catch (...) {
                ++result.skipped;  // not a readable image, whatever the parser threw
                continue;
            }
            photo.url = *url;
            photo.bytes = static_cast<int64_t>(st.st_size);
            result.photos.push_back(std::move(photo));
            if (progress && result.photos.size() % 100 == 0) progress(result.photos.size());
        }
    }
    sortInFileBrowserOrder(result.photos);
    return result;
}

}  // namespace scanning

}  // namespace kerravine
