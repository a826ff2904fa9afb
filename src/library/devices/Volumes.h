// Volumes: the mounted file systems, as /proc/self/mountinfo and sysfs describe them, with
// the flags device discovery needs (internal, local, browsable, and what kind of block
// device backs them).
//
//   Volumes volumes;                        // the real /proc, /sys, /dev, /run/udev/data
//   if (auto list = volumes.list())         // nullopt: the mount table could not be read
//       for (const VolumeInfo& v : *list) if (Volumes::isDevice(v)) ...
//
// Listing reads only procfs, sysfs, symlinks under /dev and the udev database files: it
// never stats a mount point, so a dead network mount cannot block it. The udev database is
// optional (containers and CI have none). Every root is injectable so tests use fake trees.
// Thread-safe: a Volumes object is immutable after construction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kerravine {

struct VolumeRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
    std::filesystem::path dev = "/dev";
    std::filesystem::path udevData = "/run/udev/data";
    std::string home;  // the user's home folder; empty: none counts as browsable

    // The real roots, with `home` from $HOME.
    static VolumeRoots system();
};

// One line of mountinfo, with the octal escapes (\040 and friends) decoded.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the mounted subtree of the file system; "/" for a whole one
    std::string mountPoint;
    std::string fsType;
    std::string source;

    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// Every well-formed line in order; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// What the block devices under a volume are. `unknown` when sysfs could not tell.
enum class VolumeKind { unknown, physical, diskImage, virtualDevice };

struct VolumeInfo {
    std::string mountPoint;
    std::optional<bool> internal;   // absent: no block device behind the volume
    std::optional<bool> local;
    std::optional<bool> browsable;
    VolumeKind kind = VolumeKind::unknown;
};

class Volumes {
public:
    explicit Volumes(VolumeRoots roots = VolumeRoots::system());

    // The visible volumes: whole file systems only (bind mounts of subfolders would show one
    // card twice), the last mount of each mount point, hidden ones left out. nullopt when
    // the mount table cannot be read.
    std::optional<std::vector<VolumeInfo>> list() const;

    // The mount entries list() keeps, in table order.
    std::vector<MountEntry> visibleMounts(const std::vector<MountEntry>& entries) const;
    VolumeInfo classify(const MountEntry& entry) const;

    // The device test: local, not internal, not unbrowsable, and neither a disk image nor a
    // virtual device where sysfs can tell.
    static bool isDevice(const VolumeInfo& volume);

    const VolumeRoots& roots() const { return roots_; }

private:
    VolumeRoots roots_;
};

}  // namespace kerravine
