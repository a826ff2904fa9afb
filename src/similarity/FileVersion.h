// FileVersion: the stamp of a file plus the identity of the inode behind its path, read by
// one statx call.
//
// A FingerprintStamp alone (size, modification and birth time) takes a different file with
// the same size and a preserved modification time (`cp -p`, `rsync -a`, a card re-import
// on a file system without birth times) for the old one. The device, inode and status
// change time (which no user-space call can set) tell them apart. Kept in memory only.
#pragma once

#include "platform/FingerprintStamp.h"

#include <cstdint>
#include <filesystem>

namespace kerravine {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t changedNs = 0;  // status change time, nanoseconds since the Unix epoch
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileVersion {
    FingerprintStamp stamp;
    FileIdentity identity;

    // statx without following a final symlink. Throws FileError on failure.
    static FileVersion read(const std::filesystem::path& path);

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

}  // namespace kerravine
