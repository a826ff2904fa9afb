// FileRevealer: "Show in File Manager". Asks the desktop's file manager to show the file
// selected (org.freedesktop.FileManager1.ShowItems over D-Bus); without such a service the
// folder is opened instead. A file that is gone (a disconnected drive) reveals its nearest
// existing folder, so the user never lands in an error window. When neither works (no file
// manager on D-Bus, no opener), reveal() returns what to tell the user; the window that asked
// shows it in its own place (a sheet's error line, an alert over a panel, the status line).
#pragma once

#include "platform/FileUrl.h"

#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>

namespace kerravine {

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // Empty when the file or its folder was shown; otherwise the failure, in words for the user.
    virtual std::optional<QString> reveal(const FileUrl& file);

    // What to show for `file`: the file when it exists, otherwise its nearest existing
    // ancestor folder (the root at worst). `isFile` tells which of the two it is.
    static std::filesystem::path revealTarget(const std::filesystem::path& file, bool* isFile);

protected:
    // The desktop's services; each says whether it was done.
    virtual bool showItemInFileManager(const QUrl& file);
    virtual bool openFolder(const QUrl& folder);
};

}  // namespace kerravine
