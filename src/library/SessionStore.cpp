#include "library/SessionStore.h"

#include "platform/Errors.h"
#include "platform/Files.h"
#include "records/SessionReader.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace kerravine {

std::optional<std::filesystem::path> SessionStore::location() {
    if (qEnvironmentVariableIsSet("KERRAVINE_TEST_SESSION")) {
        const QString value = qEnvironmentVariable("KERRAVINE_TEST_SESSION");
        // An empty value would name the current folder: refuse it instead.
        if (value.isEmpty()) return std::nullopt;
        return followLinks(std::filesystem::path(QFileInfo(value).absoluteFilePath().toStdString()));
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return std::nullopt;
    return followLinks(std::filesystem::path(base.toStdString()) / "Kerravine" / "library.json");
}

std::filesystem::path SessionStore::followLinks(const std::filesystem::path& path) { return kerravine::followLinks(path); }

// The file lists every photo path of the user: a new Kerravine folder is private.
static constexpr unsigned kFolderMode = 0700;

void SessionStore::prepareFolder(const std::filesystem::path& path) { createFolders(path.parent_path(), kFolderMode); }

int SessionStore::removeStaleTemporaries(const std::filesystem::path& path) {
    // writeAtomically's names: "." + file name + "." + six mkstemp letters.
    const std::string prefix = "." + path.filename().native() + ".";
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
        const std::string name = entry.path().filename().native();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const bool letters = std::all_of(name.begin() + qsizetype(prefix.size()), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
        std::error_code fileError;
        if (!letters || !entry.is_regular_file(fileError) || entry.is_symlink(fileError)) continue;
        if (std::filesystem::remove(entry.path(), fileError)) ++removed;
    }
    return removed;
}

void SessionStore::save(const LibrarySession& session, const std::filesystem::path& path) {
    writeAtomically(path, encodeSession(session), kFolderMode);
}

LibrarySession SessionStore::load(const std::filesystem::path& path) {
    const std::string text = readRegularFile(path, kMaxSessionBytes);
    return decodeSession(text);
}

std::filesystem::path SessionStore::setAside(const std::filesystem::path& path) { return setAsideUnreadable(path); }

void SessionWriter::save(LibrarySession snapshot, std::filesystem::path path, std::stop_token token, Result done) {
    executor_.post([this, snapshot = std::move(snapshot), path = std::move(path), token = std::move(token),
                    done = std::move(done)] {
        std::exception_ptr error;
        try {
            checkCancelled(token);
            saveFn_(snapshot, path);
        } catch (...) {
            error = std::current_exception();
        }
        if (done) done(error);
    });
}

}  // namespace kerravine
