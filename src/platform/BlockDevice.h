// Whether a file system's disk spins: parallel reads make a spinning disk seek between
// files, so readers that fan out across files go one at a time there.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace kerravine {

// Reads `queue/rotational` of the block device `device` (a stat's st_dev) under `sysRoot`
// ("/sys"); a partition answers for its disk. False when the flag cannot be read (network,
// memory and other virtual file systems have no block device).
bool isRotationalDevice(dev_t device, const std::filesystem::path& sysRoot = "/sys");

}  // namespace kerravine
