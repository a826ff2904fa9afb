// LibraryLock: keeps a second Kerravine from writing the same library.json.
// A lock file "library.json.lock" beside the session; a stale lock of a dead process is taken over.
#pragma once

#include <QLockFile>

#include <filesystem>
#include <memory>

namespace kerravine {

class LibraryLock {
public:
    explicit LibraryLock(const std::filesystem::path& sessionPath);
    // True when this process now holds the lock. Creates the folder when needed.
    bool acquire();
    static std::filesystem::path lockPath(const std::filesystem::path& sessionPath);

private:
    std::unique_ptr<QLockFile> lock_;
    std::filesystem::path path_;
};

}  // namespace kerravine
