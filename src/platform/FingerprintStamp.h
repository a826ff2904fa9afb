// FingerprintStamp: one version of a file, told by its size and dates, never its content.
//
// Dates are seconds since 2001-01-01 UTC (Unix time - 978307200). Equality is exact, with
// one tolerance: a stored stamp without a creation date matches a current one that has
// it, so marks survive a kernel that starts reporting birth times (see matches()).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kerravine {

inline constexpr double kUnixTo2001 = 978307200.0;

// The one conversion of a file-system time to our date form.
double dateFromUnix(int64_t seconds, uint32_t nanoseconds);

struct FingerprintStamp {
    int64_t size = 0;
    std::optional<double> modified;
    std::optional<double> created;

    // FileVersion::read(path).stamp(). Throws FileError on failure.
    [[nodiscard]] static FingerprintStamp read(const std::filesystem::path& path);

    friend bool operator==(const FingerprintStamp&, const FingerprintStamp&) = default;

    // True when `current` is the same file version as this stored stamp. An absent stored
    // creation date is no difference (file systems gain birth times with kernel upgrades).
    bool matches(const FingerprintStamp& current) const {
        if (size != current.size || modified != current.modified) return false;
        return !created.has_value() || created == current.created;
    }
};

}  // namespace kerravine
