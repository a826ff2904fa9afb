#include "platform/Errors.h"

#include <cerrno>
#include <cstring>

namespace kerravine {

Error::Error(std::string domain, int code, const std::string& message)
    : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}

static std::string fileErrorText(int err, const std::filesystem::path& path) {
    std::string text = errnoText(err);
    if (!path.empty()) text += " (" + path.string() + ")";
    return text;
}

FileError::FileError(int err, std::filesystem::path path)
    : std::system_error(err, std::generic_category(), fileErrorText(err, path)), path_(std::move(path)) {}

std::string errnoText(int err) {
    const char* text = strerrordesc_np(err);
    if (text == nullptr) return "Unknown error " + std::to_string(err);
    return text;
}

void throwErrno(const std::filesystem::path& path) {
    throw FileError(errno, path);
}

std::string errorDescription(const std::exception& e) {
    if (const auto* fe = dynamic_cast<const FileError*>(&e)) {
        // system_error's what() already holds our English text; the category adds nothing.
        std::string text = errnoText(fe->errorNumber());
        if (!fe->path().empty()) text += " (" + fe->path().string() + ")";
        return text;
    }
    if (const auto* se = dynamic_cast<const std::system_error*>(&e)) {
        if (se->code().category() == std::generic_category() || se->code().category() == std::system_category())
            return errnoText(se->code().value());
    }
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "Not enough memory.";
    return e.what();
}

std::string errorDescription(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return errorDescription(ex);
    } catch (...) {
    }
    return "An unknown error occurred.";
}

bool isCancellation(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace kerravine
