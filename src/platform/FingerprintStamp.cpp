#include "platform/FingerprintStamp.h"

#include "platform/FileVersion.h"

namespace kerravine {

double dateFromUnix(int64_t seconds, uint32_t nanoseconds) {
    return static_cast<double>(seconds - static_cast<int64_t>(kUnixTo2001)) + nanoseconds * 1e-9;
}

FingerprintStamp FingerprintStamp::read(const std::filesystem::path& path) { return FileVersion::read(path).stamp(); }

}  // namespace kerravine
