#include "platform/BlockDevice.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <optional>
#include <string>

namespace kerravine {

namespace {

std::optional<bool> flagAt(const std::filesystem::path& file) {
    std::ifstream in(file);
    char c = 0;
    if (!(in >> c) || (c != '0' && c != '1')) return std::nullopt;
    return c == '1';
}

}  // namespace

bool isRotationalDevice(dev_t device, const std::filesystem::path& sysRoot) {
    const std::filesystem::path node =
        sysRoot / "dev" / "block" / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    if (const auto own = flagAt(node / "queue" / "rotational")) return *own;
    // A partition's folder sits inside its disk's folder, which holds the queue.
    if (const auto disk = flagAt(node / ".." / "queue" / "rotational")) return *disk;
    return false;
}

}  // namespace kerravine
