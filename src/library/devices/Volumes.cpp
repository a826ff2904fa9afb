#include "library/devices/Volumes.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;

namespace kerravine {

namespace {

constexpr int kMaxChainDepth = 16;
constexpr int kMaxLinkHops = 8;

// Reads a whole procfs or sysfs file. O_NONBLOCK: a fake tree could hold a FIFO.
std::optional<std::string> readText(const fs::path& path, size_t limit = 64 << 20) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string text;
    std::array<char, 16384> buffer;
    for (;;) {
        const std::optional<size_t> n = tryReadFully(fd, buffer.data(), buffer.size(), kCurrentPosition);
        if (!n) {
            ::close(fd);
            return std::nullopt;
        }
        text.append(buffer.data(), *n);
        if (*n < buffer.size() || text.size() > limit) break;
    }
    ::close(fd);
    return text;
}

// A one-line sysfs attribute without its trailing newline.
std::optional<std::string> readAttribute(const fs::path& path) {
    auto text = readText(path, 4096);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    return text;
}

std::optional<fs::path> readLink(const fs::path& path) {
    std::array<char, 4096> buffer;
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
    return fs::path(std::string(buffer.data(), static_cast<size_t>(n)));
}

// Follows a relative or absolute link target as sysfs and udev write them.
fs::path resolveAgainst(const fs::path& linkLocation, const fs::path& target, const fs::path& root) {
    if (target.is_absolute()) return (root / target.relative_path()).lexically_normal();
    return (linkLocation.parent_path() / target).lexically_normal();
}

bool pathExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        if (i > start) out.push_back(path.substr(start, i - start));
    }
    return out;
}

// mountinfo writes space, tab, newline and backslash as three octal digits after '\'.
std::string decodeOctal(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const auto isOctal = [&](size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };
        if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value > 0 && value < 256) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool parseUnsigned(std::string_view text, unsigned& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::optional<MountEntry> parseLine(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (fields.size() < 10) return std::nullopt;
    const auto separator = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
    if (separator == fields.end() || fields.end() - separator < 3) return std::nullopt;
    unsigned id = 0;
    unsigned parent = 0;
    if (!parseUnsigned(fields[0], id) || !parseUnsigned(fields[1], parent)) return std::nullopt;
    const std::string_view devnum = fields[2];
    const size_t colon = devnum.find(':');
    MountEntry entry;
    if (colon == std::string_view::npos || !parseUnsigned(devnum.substr(0, colon), entry.major) ||
        !parseUnsigned(devnum.substr(colon + 1), entry.minor))
        return std::nullopt;
    entry.root = decodeOctal(fields[3]);
    entry.mountPoint = decodeOctal(fields[4]);
    entry.fsType = decodeOctal(separator[1]);
    entry.source = decodeOctal(separator[2]);
    if (entry.mountPoint.empty() || entry.mountPoint[0] != '/') return std::nullopt;
    return entry;
}

bool isNetworkType(std::string_view type) {
    static constexpr std::array<std::string_view, 16> kNetwork = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "afs", "glusterfs", "lustre",
        "davfs", "ncpfs", "coda", "gfs2", "ocfs2", "virtiofs"};
    if (std::find(kNetwork.begin(), kNetwork.end(), type) != kNetwork.end()) return true;
    // FUSE file systems are remote or synthetic (sshfs, gvfs for MTP/PTP cameras), except
    // fuseblk, which sits on a local block device (ntfs-3g, exfat-fuse).
    return type == "fuse" || (type.starts_with("fuse.") && type != "fuseblk");
}

bool startsWithComponents(const std::vector<std::string_view>& path,
                          std::initializer_list<std::string_view> prefix, bool proper) {
    if (path.size() < prefix.size() + (proper ? 1 : 0)) return false;
    return std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool isBrowsable(const std::string& mountPoint, const std::string& home) {
    const auto parts = components(mountPoint);
    if (parts.empty()) return false;  // the root file system
    static constexpr std::array<std::string_view, 9> kSystem = {"boot", "efi", "proc", "sys", "dev",
                                                                "snap", "var", "tmp", "run"};
    const bool runMedia = startsWithComponents(parts, {"run", "media"}, false);
    if (std::find(kSystem.begin(), kSystem.end(), parts[0]) != kSystem.end() && !runMedia) return false;
    if (startsWithComponents(parts, {"media"}, true) || startsWithComponents(parts, {"mnt"}, true)) return true;
    if (runMedia && parts.size() >= 4) return true;  // /run/media/<user>/<label>
    if (home.empty()) return false;
    const auto homeParts = components(home);
    if (homeParts.empty() || parts.size() <= homeParts.size()) return false;
    return std::equal(homeParts.begin(), homeParts.end(), parts.begin());
}

bool hasHiddenComponent(const std::string& mountPoint) {
    for (std::string_view part : components(mountPoint))
        if (part.starts_with('.')) return true;
    return false;
}

using UdevProperties = std::unordered_map<std::string, std::string>;

// The E: lines of one udev database record; empty without a database.
UdevProperties readUdev(const fs::path& udevData, unsigned major, unsigned minor) {
    UdevProperties out;
    const auto text = readText(udevData / ("b" + std::to_string(major) + ":" + std::to_string(minor)), 1 << 20);
    if (!text) return out;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with("E:")) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace(std::string(line.substr(2, eq - 2)), std::string(line.substr(eq + 1)));
    }
    return out;
}

std::optional<std::string> property(const UdevProperties& props, const std::string& key) {
    const auto it = props.find(key);
    if (it == props.end()) return std::nullopt;
    return it->second;
}

// What the walk from a volume's block device down to its physical disks found.
struct Chain {
    bool readable = true;
    bool loop = false;
    bool virtualLeaf = false;
    int leaves = 0;
    int externalLeaves = 0;
};

class Classifier {
public:
    explicit Classifier(const VolumeRoots& roots) : roots_(roots) {}

    // major:minor of the block device behind a mount, when there is one.
    std::optional<std::pair<unsigned, unsigned>> blockDevnum(const MountEntry& entry) const {
        if (entry.major != 0) return std::pair(entry.major, entry.minor);
        // btrfs and fuseblk report an anonymous device; their source names the real one.
        if (!entry.source.starts_with("/dev/")) return std::nullopt;
        fs::path node = roots_.dev / fs::path(entry.source.substr(5));
        for (int hop = 0; hop < kMaxLinkHops; ++hop) {
            const auto target = readLink(node);
            if (!target) break;
            node = resolveAgainst(node, *target, roots_.dev);
        }
        const auto text = readAttribute(roots_.sys / "class/block" / node.filename() / "dev");
        if (!text) return std::nullopt;
        const size_t colon = text->find(':');
        std::pair<unsigned, unsigned> devnum;
        if (colon == std::string::npos || !parseUnsigned(std::string_view(*text).substr(0, colon), devnum.first) ||
            !parseUnsigned(std::string_view(*text).substr(colon + 1), devnum.second))
            return std::nullopt;
        return devnum;
    }

    std::optional<fs::path> sysfsDevice(std::pair<unsigned, unsigned> devnum) const {
        const fs::path link =
            roots_.sys / "dev/block" / (std::to_string(devnum.first) + ":" + std::to_string(devnum.second));
        const auto target = readLink(link);
        if (!target) return std::nullopt;
        return resolveAgainst(link, *target, roots_.sys);
    }

    void walk(const fs::path& device, Chain& chain, int depth) const {
        if (depth > kMaxChainDepth) {
            chain.readable = false;
            return;
        }
        const std::string rel = "/" + device.lexically_relative(roots_.sys).generic_string();
        if (!pathExists(device)) {
            // The link named a device whose attributes are gone: only its path can tell.
            chain.readable = false;
            ++chain.leaves;
            if (hasExternalMarker(rel)) ++chain.externalLeaves;
            return;
        }
        const fs::path disk = pathExists(device / "partition") ? device.parent_path() : device;
        const std::string name = disk.filename().string();
        if (name.starts_with("loop") || pathExists(disk / "loop/backing_file")) chain.loop = true;

        std::error_code ec;
        std::vector<fs::path> slaves;
        const fs::path slavesDir = disk / "slaves";
        if (pathExists(slavesDir)) {
            for (fs::directory_iterator it(slavesDir, ec), end; !ec && it != end; it.increment(ec)) {
                const auto target = readLink(it->path());
                if (!target) {
                    chain.readable = false;
                    continue;
                }
                slaves.push_back(resolveAgainst(it->path(), *target, roots_.sys));
            }
            if (ec) chain.readable = false;
        }
        if (!slaves.empty()) {
            for (const fs::path& slave : slaves) walk(slave, chain, depth + 1);
            return;
        }
        ++chain.leaves;
        const std::string diskRel = "/" + disk.lexically_relative(roots_.sys).generic_string();
        if (diskRel.starts_with("/devices/virtual/block/")) {
            chain.virtualLeaf = true;
            return;
        }
        if (isExternalDisk(disk, diskRel)) ++chain.externalLeaves;
    }

private:
    static bool hasExternalMarker(const std::string& rel) {
        return rel.find("/usb") != std::string::npos || rel.find("/firewire") != std::string::npos ||
               rel.find("/ieee1394") != std::string::npos || rel.find("/thunderbolt") != std::string::npos;
    }

    bool isExternalDisk(const fs::path& disk, const std::string& rel) const {
        if (hasExternalMarker(rel)) return true;
        if (readAttribute(disk / "removable") == "1") return true;
        // mmcblk: SD cards are removable media even in a built-in reader; eMMC reads "MMC".
        if (readAttribute(disk / "device/type") == "SD") return true;
        // USB ports and external-facing PCI ports mark the devices behind them.
        const std::string top = (roots_.sys / "devices").lexically_normal().string() + "/";
        for (fs::path p = disk.parent_path(); p.string().size() > top.size() && p.string().starts_with(top);
             p = p.parent_path())
            if (readAttribute(p / "removable") == "removable") return true;
        return false;
    }

    const VolumeRoots& roots_;
};

}  // namespace

VolumeRoots VolumeRoots::system() {
    VolumeRoots roots;
    if (const char* home = std::getenv("HOME")) roots.home = home;
    return roots;
}

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (auto entry = parseLine(line)) entries.push_back(std::move(*entry));
    }
    return entries;
}

Volumes::Volumes(VolumeRoots roots) : roots_(std::move(roots)) {}

std::vector<MountEntry> Volumes::visibleMounts(const std::vector<MountEntry>& entries) const {
    const Classifier classifier(roots_);
    // An overmount hides what was mounted at that point before: keep the last entry of each.
    std::vector<MountEntry> kept;
    std::unordered_set<std::string> seen;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (seen.insert(it->mountPoint).second) kept.push_back(*it);
    std::reverse(kept.begin(), kept.end());
    std::erase_if(kept, [&](const MountEntry& entry) {
        if (entry.root != "/") return true;
        if (hasHiddenComponent(entry.mountPoint)) return true;
        const auto devnum = classifier.blockDevnum(entry);
        if (!devnum) return false;
        return property(readUdev(roots_.udevData, devnum->first, devnum->second), "UDISKS_IGNORE") == "1";
    });
    return kept;
}

VolumeInfo Volumes::classify(const MountEntry& entry) const {
    const Classifier classifier(roots_);
    VolumeInfo info;
    info.mountPoint = entry.mountPoint;
    info.browsable = isBrowsable(entry.mountPoint, roots_.home);
    info.local = false;
    if (isNetworkType(entry.fsType)) return info;
    const auto devnum = classifier.blockDevnum(entry);
    if (!devnum) return info;
    const auto device = classifier.sysfsDevice(*devnum);
    if (!device) return info;  // no block device: tmpfs, overlay and other pseudo file systems

    info.local = true;
    Chain chain;
    classifier.walk(*device, chain, 0);
    info.internal = !(chain.leaves > 0 && chain.externalLeaves == chain.leaves);
    if (chain.loop)
        info.kind = VolumeKind::diskImage;
    else if (!chain.readable)
        info.kind = VolumeKind::unknown;
    else if (chain.virtualLeaf)
        info.kind = VolumeKind::virtualDevice;
    else
        info.kind = VolumeKind::physical;

    // udisks' own verdict, where a udev database exists, wins over the sysfs heuristics.
    const auto system = property(readUdev(roots_.udevData, devnum->first, devnum->second), "UDISKS_SYSTEM");
    if (system == "1") info.internal = true;
    if (system == "0") info.internal = false;
    return info;
}

std::optional<std::vector<VolumeInfo>> Volumes::list() const {
    const auto text = readText(roots_.proc / "self/mountinfo");
    if (!text) return std::nullopt;
    std::vector<VolumeInfo> volumes;
    for (const MountEntry& entry : visibleMounts(parseMountInfo(*text))) volumes.push_back(classify(entry));
    return volumes;
}

bool Volumes::isDevice(const VolumeInfo& volume) {
    if (volume.internal != false || volume.local != true) return false;
    if (volume.browsable == false) return false;
    switch (volume.kind) {
        case VolumeKind::diskImage:
        case VolumeKind::virtualDevice:
            return false;
        case VolumeKind::unknown:
        case VolumeKind::physical:
            return true;
    }
    return true;
}

}  // namespace kerravine
