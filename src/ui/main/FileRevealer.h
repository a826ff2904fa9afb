// FileRevealer: "Show in File Manager". Asks the desktop's file manager to show the file
// selected (org.freedesktop.FileManager1.ShowItems over D-Bus); without such a service the
// folder is opened instead. A file that is gone (a disconnected drive) reveals its nearest
// existing folder, so the user never lands in an error window.
#pragma once

#include "platform/FileUrl.h"

#include <filesystem>

namespace kerravine {

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const FileUrl& file);

    // What to show for `file`: the file when it exists, otherwise its nearest existing
    // ancestor folder (the root at worst). `isFile` tells which of the two it is.
    static std::filesystem::path revealTarget(const std::filesystem::path& file, bool* isFile);
};

}  // namespace kerravine
