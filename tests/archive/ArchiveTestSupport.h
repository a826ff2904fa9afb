// Shared pieces of the archive tests: a pinned time zone and photo records for files.
#pragma once

#include "records/Photo.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace kerravine::test {

// Sets TZ for the scope (POSIX strings need no tz database), then restores it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// Seconds since 2001-01-01 UTC of a Unix time.
inline double date2001(time_t unix) { return static_cast<double>(unix) - 978307200.0; }

inline Photo photoOf(const std::filesystem::path& path, std::optional<double> date = std::nullopt) {
    return Photo{*FileUrl::fromFsPath(path), 0, 10, 10, date};
}

}  // namespace kerravine::test
