#include "platform/FileUrl.h"

#include "platform/Errors.h"

#include <QStringList>

namespace kerravine {

static bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::optional<FileUrl> FileUrl::fromPath(std::string_view p) {
    if (p.empty() || p.front() != '/') return std::nullopt;
    if (p.find('\0') != std::string_view::npos) return std::nullopt;
    if (!isValidUtf8(p)) return std::nullopt;
    return FileUrl(QString::fromUtf8(p.data(), static_cast<qsizetype>(p.size())));
}

std::optional<FileUrl> FileUrl::fromQString(const QString& path) {
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) return std::nullopt;
    return FileUrl(path);
}

static bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

std::string FileUrl::toUrlString() const {
    static const char* hex = "0123456789ABCDEF";
    const QByteArray bytes = path_.toUtf8();
    std::string out = "file://";
    out.reserve(out.size() + static_cast<size_t>(bytes.size()) * 3 / 2);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

FileUrl FileUrl::fromUrlString(std::string_view text) {
    auto fail = [&](const char* why) -> Error {
        return Error(domain::kerravine, ErrorCode::corruptFile, std::string("The file address “") + std::string(text.substr(0, 200)) + "” " + why);
    };
    std::string_view rest;
    if (text.substr(0, 7) == "file://") {
        rest = text.substr(7);
    } else {
        throw fail("is not a file URL.");
    }
    if (rest.substr(0, 9) == "localhost") rest = rest.substr(9);
    if (rest.empty() || rest.front() != '/') throw fail("does not name an absolute path.");
    if (rest.find_first_of("?#") != std::string_view::npos) throw fail("has a query or fragment.");
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c != '%') {
            path.push_back(c);
            continue;
        }
        const int hi = i + 1 < rest.size() ? hexValue(rest[i + 1]) : -1;
        const int lo = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
        if (hi < 0 || lo < 0) throw fail("has a broken percent escape.");
        const char decoded = static_cast<char>(hi * 16 + lo);
        if (decoded == '\0') throw fail("holds a NUL byte.");
        if (decoded == '/') throw fail("holds an escaped slash.");
        path.push_back(decoded);
        i += 2;
    }
    auto url = fromPath(std::string_view(path));
    if (!url) throw fail("is not valid UTF-8.");
    return *url;
}

QString FileUrl::fileName() const {
    const qsizetype slash = path_.lastIndexOf(QLatin1Char('/'));
    return path_.mid(slash + 1);
}

QString FileUrl::stem() const {
    const QString name = fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return name;
    return name.left(dot);
}

QString FileUrl::extension() const {
    const QString name = fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return QString();
    return name.mid(dot + 1);
}

FileUrl FileUrl::parent() const {
    QString p = path_;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) return FileUrl(QStringLiteral("/"));
    return FileUrl(p.left(slash));
}

FileUrl FileUrl::appending(const QString& component) const {
    if (path_.endsWith(QLatin1Char('/'))) return FileUrl(path_ + component);
    return FileUrl(path_ + QLatin1Char('/') + component);
}

static QStringList standardComponents(const QString& path) {
    QStringList out;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (!out.isEmpty()) out.removeLast();
            continue;
        }
        out.append(part);
    }
    return out;
}

FileUrl FileUrl::standardized() const {
    return FileUrl(QLatin1Char('/') + standardComponents(path_).join(QLatin1Char('/')));
}

bool FileUrl::containsFile(const FileUrl& file) const {
    const QStringList folder = standardComponents(path_);
    const QStringList inner = standardComponents(file.path_);
    if (inner.size() <= folder.size()) return false;
    for (qsizetype i = 0; i < folder.size(); ++i)
        if (folder[i] != inner[i]) return false;
    return true;
}

}  // namespace kerravine
