// Whether a file system's disk spins: parallel reads make a spinning disk seek between
// files, so readers that fan out across files go one at a time there, except for files
// the page cache already holds.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace kerravine {

// Reads `queue/rotational` of the block device `device` (a stat's st_dev) under `sysRoot`
// ("/sys"); a partition answers for its disk. False when the flag cannot be read (network,
// memory and other virtual file systems have no block device) or carries no knowledge
// (virtio-blk disks all claim to spin).
bool isRotationalDevice(dev_t device, const std::filesystem::path& sysRoot = "/sys");

// Whether every page of a regular file is in the page cache now, so reading it makes no
// disk seek (mincore over a read-only mapping, which faults nothing in). False when the
// file cannot be opened or mapped; an empty file is cached.
bool isWhollyCached(const std::filesystem::path& path);

}  // namespace kerravine
