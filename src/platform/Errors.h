// Project errors. Failures are thrown; the model turns them into English status texts.
//
//   Error        a domain error with a code and an English message ("Kerravine", 1, "...")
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

class Error : public std::runtime_error {
public:
    Error(std::string domain, int code, const std::string& message);
    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    std::string message() const { return what(); }

private:
    std::string domain_;
    int code_;
};

// Standard codes of file problems, as the platform's file errors name them.
enum class FileProblem { corruptFile = 259, readUnknown = 256, unsupported = 3328 };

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
    FileChanged() : Error("Kerravine", static_cast<int>(FileProblem::corruptFile), kText) {}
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
