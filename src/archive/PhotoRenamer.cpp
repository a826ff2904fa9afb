#include "archive/PhotoRenamer.h"

#include "platform/Files.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kerravine {

Error PhotoRenamer::failure(const std::string& message) { return Error(domain::rename, ErrorCode::renameRefused, message); }

// Control, format (bidi overrides, zero-width), unpaired surrogates and the line and
// paragraph separators: none of them belong in a file name a user can read back.
static bool hasForbiddenCharacter(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c == QLatin1Char('/') || c == QLatin1Char(':')) return true;
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, name[i + 1]);
            ++i;
        } else if (c.isSurrogate()) {
            return true;
        }
        switch (QChar::category(code)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            break;
        }
    }
    return false;
}

static long nameMax(const std::filesystem::path& folder) {
    const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? n : NAME_MAX;
}

Photo PhotoRenamer::rename(const Photo& photo, const QString& stem, const QSet<FileUrl>& libraryUrls,
                           const Move& move) {
    const QString name = stem.trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.startsWith(QLatin1Char('.')))
        throw failure(kInvalidName);
    if (hasForbiddenCharacter(name)) throw failure(kInvalidName);

    const QString extension = photo.url.extension();
    const QString fileName = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    const FileUrl folder = photo.url.parent();
    if (fileName.toUtf8().size() > nameMax(folder.fsPath())) throw failure(kInvalidName);
    const std::optional<FileUrl> target = FileUrl::fromQString(folder.appending(fileName).path());
    if (!target) throw failure(kInvalidName);
    if (*target == photo.url) return photo;
    if (libraryUrls.contains(*target)) throw failure(kExists);

    try {
        if (move) move(photo.url.fsPath(), target->fsPath());
        else placeNoReplace(photo.url.fsPath(), target->fsPath());
    } catch (const FileError& e) {
        switch (e.errorNumber()) {
        case EEXIST:
        case ENOTEMPTY:
            throw failure(kExists);
        case EINVAL:  // characters the volume forbids (vfat, exFAT, NTFS)
        case ENAMETOOLONG:
            throw failure(kInvalidName);
        default:
            throw;
        }
    }
    Photo renamed = photo;
    renamed.url = *target;
    return renamed;
}

}  // namespace kerravine
