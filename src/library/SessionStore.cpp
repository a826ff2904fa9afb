#include "library/SessionStore.h"

#include "platform/Errors.h"
#include "platform/Files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

namespace kerravine {

std::optional<std::filesystem::path> SessionStore::location() {
    if (qEnvironmentVariableIsSet("KERRAVINE_TEST_SESSION")) {
        const QString value = qEnvironmentVariable("KERRAVINE_TEST_SESSION");
        // An empty value would name the current folder: refuse it instead.
        if (value.isEmpty()) return std::nullopt;
        return std::filesystem::path(QFileInfo(value).absoluteFilePath().toStdString());
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return std::nullopt;
    return std::filesystem::path(base.toStdString()) / "Kerravine" / "library.json";
}

void SessionStore::save(const LibrarySession& session, const std::filesystem::path& path) {
    // The file lists every photo path of the user: a new Kerravine folder is private.
    writeAtomically(path, encodeSession(session), 0700);
}

LibrarySession SessionStore::load(const std::filesystem::path& path) {
    const std::string text = readRegularFile(path, kMaxSessionBytes);
    return decodeSession(text);
}

std::filesystem::path SessionStore::setAside(const std::filesystem::path& path) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const std::string base = path.filename().native() + ".unreadable-" + stamp.toStdString();
    for (int n = 0; n < 100; ++n) {
        std::filesystem::path target = path.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
        try {
            placeNoReplace(path, target);
            return target;
        } catch (const FileError& e) {
            if (e.errorNumber() != EEXIST) throw;
        }
    }
    throw FileError(EEXIST, path);
}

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
