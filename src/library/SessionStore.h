// Where library.json lies and how it is written and read.
//
//   auto path = SessionStore::location();          // KERRAVINE_TEST_SESSION or XDG data dir
//   SessionStore::save(session, path);              // mkdir -p, compact JSON, atomic replace
//   LibrarySession s = SessionStore::load(path);    // throws FileError / JsonError
//
// SessionWriter is the one writer of the file: an actor that runs saves one at a time.
#pragma once

#include "records/LibrarySession.h"
#include "platform/SerialExecutor.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace kerravine {

namespace SessionStore {

// Largest library.json read; a larger file is refused rather than exhausting memory.
inline constexpr uint64_t kMaxSessionBytes = uint64_t(512) << 20;

// The file's location. Opens nothing, creates nothing. Empty when neither the override nor
// a data folder is available (no HOME), or when the override is set but empty. When the file
// is a symbolic link (dotfiles kept elsewhere), the location is the file it points to, so
// reads go through the link and atomic writes land beside its target, keeping the link.
std::optional<std::filesystem::path> location();

// The platform's followLinks: symbolic links at `path` itself (not its folders) followed to
// the file they name, which may not exist yet; gives up after 40 links (a loop).
std::filesystem::path followLinks(const std::filesystem::path& path);

// Creates the library's folder before anything else writes there (the lock, the first
// save): a new Kerravine folder is private (0700). Throws FileError.
void prepareFolder(const std::filesystem::path& path);

// Removes the hidden temporary files ".library.json.XXXXXX" that a killed run left beside
// the library. Only for the holder of the library's lock: another run may be writing one.
// Returns how many were removed; failures are ignored.
int removeStaleTemporaries(const std::filesystem::path& path);

void save(const LibrarySession& session, const std::filesystem::path& path);
LibrarySession load(const std::filesystem::path& path);

// Moves an unreadable library file out of the way ("library.json.unreadable-YYYYMMDD-HHMMSS",
// the platform's setAsideUnreadable) so that no save replaces it; returns the new name.
// Throws FileError when it cannot.
std::filesystem::path setAside(const std::filesystem::path& path);

}  // namespace SessionStore

class SessionWriter {
public:
    using Result = std::function<void(std::exception_ptr)>;  // null on success; runs on the writer

    SessionWriter() : executor_("session-writer") {}

    // Queues a save. When `token` is stopped by the time the job runs, writes nothing and
    // reports Cancelled. `done` runs on the writer's thread.
    void save(LibrarySession snapshot, std::filesystem::path path, std::stop_token token, Result done);

    // For tests: replaces the file write.
    void setSaveFunction(std::function<void(const LibrarySession&, const std::filesystem::path&)> fn) {
        saveFn_ = std::move(fn);
    }

private:
    std::function<void(const LibrarySession&, const std::filesystem::path&)> saveFn_ = SessionStore::save;
    SerialExecutor executor_;
};

}  // namespace kerravine
