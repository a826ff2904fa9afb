/*
 * Tries the most precise way of showing a file first and falls back step by step: select it over
 * D-Bus, open its folder, or return a message for the user.
 */
#include "ui/kit/FileRevealer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

#include <system_error>

namespace kerravine {

std::filesystem::path FileRevealer::revealTarget(const std::filesystem::path& file, bool* isFile) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as a file
    // to show.
    if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found && !ec) {
        if (isFile) *isFile = true;
        return file;
    }
    std::filesystem::path dir = file.parent_path();
    while (!dir.empty()) {
        ec.clear();
        if (std::filesystem::is_directory(dir, ec)) break;
        // The root is its own parent, so without this the loop would never end.
        if (dir == dir.root_path()) break;
        dir = dir.parent_path();
    }
    if (isFile) *isFile = false;
    return dir.empty() ? std::filesystem::path("/") : dir;
}

bool FileRevealer::showItemInFileManager(const QUrl& file) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // Blocks the calling thread for up to 2000 ms; an error or a timeout is not a ReplyMessage and
    // gives false.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool FileRevealer::openFolder(const QUrl& folder) { return QDesktopServices::openUrl(folder); }

static QUrl localUrl(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.native())));
}

std::optional<QString> FileRevealer::reveal(const FileUrl& file) {
    bool isFile = false;
    const std::filesystem::path target = revealTarget(file.fsPath(), &isFile);
    if (isFile && showItemInFileManager(localUrl(target))) return std::nullopt;
    // If /media/card is gone, /media/card/a.tif skips D-Bus and opens /media.
    if (openFolder(localUrl(isFile ? target.parent_path() : target))) return std::nullopt;
    return QStringLiteral("Could not show ") + file.fileName() + QStringLiteral(" in the File Manager: no file manager answered");
}

}  // namespace kerravine
