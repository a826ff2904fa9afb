// Project errors. Failures are thrown; the model turns them into English status texts.
//
//   Error        a domain error with a code and an English message (domain::kerravine,
//                ErrorCode::imageTooLarge, "..."); every project error is one
//   FileError    a failed file-system call: errno, the path, English text from strerrordesc_np
//   FileChanged  a file that is not the version checked before (code 259)
//   Cancelled    a cooperative stop; never shown as a failure
//
// errorDescription() gives the text a user sees for any exception.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <system_error>

namespace kerravine {

// The domains errors are thrown in. Typed errors (film rendering, film edit store) name their own.
namespace domain {
inline constexpr const char* kerravine = "Kerravine";
inline constexpr const char* rename = "Kerravine.Rename";
inline constexpr const char* vision = "Kerravine.Vision";
inline constexpr const char* filmEdits = "Kerravine.FilmEdits";
}  // namespace domain

// Every code of the domain errors, named by what it means. A code means something only within
// its domain, and the numbers are fixed: callers and tests compare them.
enum class ErrorCode : int {
    // "Kerravine": the review pane's refusals of an original.
    imageTooLarge = 1,      // beyond the 80 MP preview limit
    sourceUnavailable = 2,  // not readable: missing, offline or no permission
    // "Kerravine.Rename"
    renameRefused = 1,
    // "Kerravine.Vision"
    noPrints = 1,   // no photo of a scan yielded a feature print
    lowDetail = 2,  // too little detail for a feature print
    // "Kerravine.FilmEdits"
    filmEditsUnsupported = 1,  // a version other than the one this system writes
    filmEditsNotFinite = 2,    // an adjustment that cannot be saved
    filmEditsBadPath = 3,      // a photo path that cannot be a key of the file
    // The platform's standard codes of file problems, in any domain. Data that is not what its
    // reader expects (a document, a file address inside one) is a corrupt file.
    readUnknown = 256,
    corruptFile = 259,
    unsupported = 3328,
};

// The file-problem codes under the name their users know.
using FileProblem = ErrorCode;

class Error : public std::runtime_error {
public:
    Error(std::string domain, ErrorCode code, const std::string& message)
        : Error(std::move(domain), static_cast<int>(code), message) {}
    Error(std::string domain, int code, const std::string& message);
    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    std::string message() const { return what(); }

private:
    std::string domain_;
    int code_;
};

class FileError : public std::system_error {
public:
    // `err` is an errno value; `path` the file the call was about (may be empty).
    FileError(int err, std::filesystem::path path);
    const std::filesystem::path& path() const noexcept { return path_; }
    int errorNumber() const noexcept { return code().value(); }
    bool isMissing() const noexcept { return code() == std::errc::no_such_file_or_directory; }

private:
    std::filesystem::path path_;
};

// The file is not the version that was checked before.
class FileChanged : public Error {
public:
    static constexpr const char* kText = "The file changed after it was checked.";
    FileChanged() : Error(domain::kerravine, ErrorCode::corruptFile, kText) {}
};

class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// English text of an errno value ("No such file or directory"), independent of the locale.
std::string errnoText(int err);

// Throws FileError for the current errno.
[[noreturn]] void throwErrno(const std::filesystem::path& path);

// Throws Cancelled when a stop was requested.
inline void checkCancelled(const std::stop_token& token) {
    if (token.stop_requested()) throw Cancelled();
}

// The English description of any exception, as the status line shows it.
std::string errorDescription(const std::exception& e);
std::string errorDescription(std::exception_ptr e);
bool isCancellation(std::exception_ptr e);

}  // namespace kerravine
