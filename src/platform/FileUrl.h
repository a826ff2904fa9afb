// FileUrl: a photo's identity, an absolute file path held as valid UTF-8.
//
// Paths compare byte-exactly (no normalisation): "é" in NFC and NFD are two files, as on
// the disk. The QString is implicitly shared, so copies into derived lists cost nothing.
//
//   FileUrl u = FileUrl::fromPath("/photos/a b.jpg");
//   u.toUrlString();            // "file:///photos/a%20b.jpg"
//   FileUrl::fromUrlString(s);  // throws Error on anything but an absolute file URL
//
// Thread-safe as a value.
#pragma once

#include <QHash>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kerravine {

class FileUrl {
public:
    FileUrl() = default;

    // Refuses (nullopt) a relative path, an empty one, one holding NUL or invalid UTF-8.
    static std::optional<FileUrl> fromPath(std::string_view utf8Path);
    static std::optional<FileUrl> fromFsPath(const std::filesystem::path& path) { return fromPath(std::string_view(path.native())); }
    static std::optional<FileUrl> fromQString(const QString& path);

    // Parses "file:///..." or "file://localhost/...". Throws Error(domain::kerravine,
    // ErrorCode::corruptFile, ...), as for any stored data that is not what its reader
    // expects, when the text is no absolute file URL, holds %00 or %2F, a query, a fragment or invalid UTF-8.
    static FileUrl fromUrlString(std::string_view text);

    bool isEmpty() const { return path_.isEmpty(); }
    const QString& path() const { return path_; }      // display and keys
    std::string pathUtf8() const { return path_.toStdString(); }
    std::filesystem::path fsPath() const { return std::filesystem::path(path_.toStdString()); }
    std::string toUrlString() const;

    QString fileName() const;             // last component
    QString stem() const;                 // file name less its extension
    QString extension() const;            // as written, without the dot; empty when none
    QString extensionLower() const { return extension().toLower(); }
    FileUrl parent() const;               // the folder that holds it
    FileUrl appending(const QString& component) const;

    // Containment by standardized path components: true when this folder's components are
    // a proper prefix of `file`'s.
    bool containsFile(const FileUrl& file) const;
    // "." and ".." resolved and repeated slashes folded, lexically.
    FileUrl standardized() const;

    friend bool operator==(const FileUrl& a, const FileUrl& b) { return a.path_ == b.path_; }
    friend bool operator!=(const FileUrl& a, const FileUrl& b) { return a.path_ != b.path_; }
    friend bool operator<(const FileUrl& a, const FileUrl& b) { return a.path_ < b.path_; }

private:
    explicit FileUrl(QString path) : path_(std::move(path)) {}
    QString path_;
};

inline size_t qHash(const FileUrl& u, size_t seed = 0) noexcept { return qHash(u.path(), seed); }

}  // namespace kerravine

template <>
struct std::hash<kerravine::FileUrl> {
    size_t operator()(const kerravine::FileUrl& u) const noexcept { return qHash(u.path()); }
};
