#include "library/devices/DeviceDiscovery.h"
#include "library/devices/Volumes.h"

#include "PrintFileUrl.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace kerravine {
namespace {

// A fake /proc, /sys, /dev and udev database, laid out as the kernel lays out the real ones:
// devices under sys/devices, sys/dev/block/M:m and sys/class/block/NAME as relative links.
class FakeSystem {
public:
    FakeSystem() {
        roots.proc = dir_ / "proc";
        roots.sys = dir_ / "sys";
        roots.dev = dir_ / "dev";
        roots.udevData = dir_ / "udev";
        roots.home = "/home/u";
        fs::create_directories(roots.sys / "dev/block");
        fs::create_directories(roots.sys / "class/block");
        fs::create_directories(roots.dev);
    }

    void mountInfo(const std::string& text) { test::writeFile(roots.proc / "self/mountinfo", text); }

    // A block device at sys/devices/`devicePath` (its last component is its name).
    fs::path block(const std::string& devicePath, const std::string& devnum, bool partition = false) {
        const fs::path p = roots.sys / "devices" / devicePath;
        fs::create_directories(p);
        test::writeFile(p / "dev", devnum + "\n");
        if (partition) test::writeFile(p / "partition", "1\n");
        link(roots.sys / "dev/block" / devnum, fs::path("../../devices") / devicePath);
        link(roots.sys / "class/block" / p.filename(), fs::path("../../devices") / devicePath);
        return p;
    }

    void attribute(const fs::path& p, const std::string& name, const std::string& value) {
        test::writeFile(p / name, value + "\n");
    }

    // `holder`/slaves/NAME -> the slave device, as dm and md devices list what they sit on.
    void slave(const fs::path& holder, const fs::path& slaveDevice) {
        fs::create_directories(holder / "slaves");
        link(holder / "slaves" / slaveDevice.filename(), slaveDevice.lexically_relative(holder / "slaves"));
    }

    void udev(const std::string& devnum, const std::string& lines) { test::writeFile(roots.udevData / ("b" + devnum), lines); }

    static void link(const fs::path& at, const fs::path& target) {
        fs::create_directories(at.parent_path());
        fs::create_directory_symlink(target, at);
    }

    VolumeRoots roots;

private:
    test::TempDir dir_;
};

constexpr const char* kUsbHost = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/";

// Every scenario in one table; mountinfo lines as the kernel writes them.
class ClassifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A USB stick with FAT's default label, and a bind mount of one of its folders.
        const fs::path sdb = sys.block(std::string(kUsbHost) + "sdb", "8:16");
        sys.attribute(sdb, "removable", "1");
        sys.block(std::string(kUsbHost) + "sdb/sdb1", "8:17", true);
        // The internal NVMe disk: root file system and a data partition under /mnt.
        const std::string nvme = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
        sys.attribute(sys.block(nvme, "259:0"), "removable", "0");
        sys.block(nvme + "/nvme0n1p2", "259:2", true);
        sys.block(nvme + "/nvme0n1p3", "259:3", true);
        // Loop devices: a snap and a mounted disk image, the latter marked non-system by udisks.
        sys.attribute(sys.block("virtual/block/loop0", "7:0"), "loop/backing_file", "/var/lib/snapd/snaps/x.snap");
        sys.attribute(sys.block("virtual/block/loop1", "7:1"), "loop/backing_file", "/home/u/card.img");
        sys.udev("7:1", "S:disk/by-label/CARD\nE:UDISKS_SYSTEM=0\n");
        // LUKS on a USB disk.
        const std::string usb3 = "pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0/block/";
        sys.block(usb3 + "sdc", "8:32");
        const fs::path sdc1 = sys.block(usb3 + "sdc/sdc1", "8:33", true);
        const fs::path dm0 = sys.block("virtual/block/dm-0", "254:0");
        sys.attribute(dm0, "dm/name", "luks-usb");
        sys.slave(dm0, sdc1);
        // LVM on LUKS on the internal disk: dm-2 (lv) -> dm-1 (crypt) -> nvme0n1p3.
        const fs::path dm1 = sys.block("virtual/block/dm-1", "254:1");
        sys.slave(dm1, sys.roots.sys / "devices" / (nvme + "/nvme0n1p3"));
        const fs::path dm2 = sys.block("virtual/block/dm-2", "254:2");
        sys.slave(dm2, dm1);
        // zram.
        sys.block("virtual/block/zram0", "252:0");
        // ntfs-3g (fuseblk, anonymous device number) on a USB disk named through /dev.
        const std::string usb4 = "pci0000:00/0000:00:14.0/usb4/4-1/4-1:1.0/host8/target8:0:0/8:0:0:0/block/";
        sys.block(usb4 + "sdd", "8:48");
        sys.block(usb4 + "sdd/sdd1", "8:49", true);
        fs::create_directories(sys.roots.dev / "disk/by-label");
        FakeSystem::link(sys.roots.dev / "disk/by-label/Win", "../../sdd1");
        // An SD card in a built-in reader: not USB, its card type tells.
        const fs::path mmc = sys.block("platform/fe320000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0", "179:0");
        sys.attribute(mmc, "device/type", "SD");
        sys.block("platform/fe320000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0/mmcblk0p1", "179:1", true);
        // An NVMe enclosure behind an external-facing PCI port (Thunderbolt).
        sys.attribute(sys.roots.sys / "devices/pci0000:00/0000:00:07.0", "removable", "removable");
        sys.block("pci0000:00/0000:00:07.0/0000:05:00.0/nvme/nvme1/nvme1n1", "259:8");
        // A USB disk whose device directory has gone (unreadable sysfs): only its link is left.
        FakeSystem::link(sys.roots.sys / "dev/block/8:65",
                         "../../devices/pci0000:00/0000:00:14.0/usb5/5-1/5-1:1.0/host9/target9:0:0/9:0:0:0/block/sde/sde1");
        // USB disks that udisks hides or calls a system disk.
        sys.block(std::string(kUsbHost) + "sdf", "8:80");
        sys.udev("8:80", "E:UDISKS_IGNORE=1\n");
        sys.block(std::string(kUsbHost) + "sdg", "8:96");
        sys.udev("8:96", "E:UDISKS_SYSTEM=1\n");

        sys.mountInfo(
            "22 28 0:21 / /proc rw,relatime shared:12 - proc proc rw\n"
            "23 28 0:22 / /sys rw,relatime shared:2 - sysfs sysfs rw\n"
            "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
            "29 28 259:3 / /mnt/data rw,relatime shared:3 - ext4 /dev/nvme0n1p3 rw\n"
            "30 28 0:25 / /run rw,nosuid,nodev shared:5 - tmpfs tmpfs rw,size=1632336k,mode=755\n"
            "41 28 7:0 / /snap/x/12 ro,nodev,relatime shared:20 - squashfs /dev/loop0 ro\n"
            "42 28 7:1 / /media/u/CARD rw,nosuid,nodev,relatime shared:21 - vfat /dev/loop1 rw\n"
            "45 28 8:17 / /media/u/NO\\040NAME rw,nosuid,nodev,relatime shared:30 - vfat /dev/sdb1 rw,uid=1000\n"
            "46 28 8:17 /DCIM /media/u/DCIM-bind rw,relatime shared:30 - vfat /dev/sdb1 rw\n"
            "47 28 254:0 / /media/u/Secret rw,nosuid,nodev,relatime shared:31 - ext4 /dev/mapper/luks-usb rw\n"
            "48 28 254:2 / /mnt/vault rw,relatime shared:32 - ext4 /dev/mapper/vg-vault rw\n"
            "49 28 252:0 / /mnt/z rw,relatime shared:33 - ext4 /dev/zram0 rw\n"
            "50 28 0:50 / /mnt/nas rw,relatime shared:34 - nfs4 nas:/export rw,vers=4.2\n"
            "51 28 0:51 / /media/u/Win rw,nosuid,nodev,relatime shared:35 - fuseblk /dev/disk/by-label/Win rw\n"
            "52 28 0:52 / /home/u/remote rw,nosuid,nodev shared:36 - fuse.sshfs u@host:/ rw\n"
            "53 28 0:53 / /run/user/1000/gvfs rw,nosuid,nodev shared:37 - fuse.gvfsd-fuse gvfsd-fuse rw\n"
            "54 28 179:1 / /media/u/EOS_DIGITAL rw,nosuid,nodev shared:38 - exfat /dev/mmcblk0p1 rw\n"
            "55 28 259:8 / /run/media/u/TB rw,nosuid,nodev shared:39 - ext4 /dev/nvme1n1 rw\n"
            "56 28 8:65 / /media/u/Gone rw,nosuid,nodev shared:40 - vfat /dev/sde1 rw\n"
            "57 28 8:80 / /media/u/Ignored rw shared:41 - vfat /dev/sdf rw\n"
            "58 28 8:96 / /media/u/System rw shared:42 - vfat /dev/sdg rw\n"
            "59 28 8:17 / /media/u/.hidden rw shared:30 - vfat /dev/sdb1 rw\n"
            "60 28 8:17 / /srv/card rw shared:30 - vfat /dev/sdb1 rw\n"
            "61 28 0:60 / /media/u/ram rw shared:43 - tmpfs tmpfs rw\n"
            "62 28 8:17 / /media/u/Over rw shared:30 - vfat /dev/sdb1 rw\n"
            "63 62 0:61 / /media/u/Over rw shared:44 - tmpfs tmpfs rw\n"
            "64 28 0:62 / /media/u/Under rw shared:45 - tmpfs tmpfs rw\n"
            "65 64 8:17 / /media/u/Under rw shared:30 - vfat /dev/sdb1 rw\n"
            "this line is not a mount\n"
            "66 28 8:17 / /media/u/NoSeparator rw shared:30 vfat /dev/sdb1 rw\n");
    }

    FakeSystem sys;
};

enum class Expect { device, notDevice, notListed };

TEST_F(ClassifierTest, EachVolumeKindGetsTheDeviceTestsAnswer) {
    const struct Case {
        const char* mountPoint;
        Expect expect;
    } cases[] = {
        {"/media/u/NO NAME", Expect::device},      // USB vfat, label with an escaped blank
        {"/", Expect::notDevice},                  // NVMe root
        {"/mnt/data", Expect::notDevice},          // internal disk under /mnt
        {"/snap/x/12", Expect::notDevice},         // squashfs on loop
        {"/media/u/CARD", Expect::notDevice},      // disk image, even though udisks calls it non-system
        {"/media/u/Secret", Expect::device},       // LUKS over a USB disk
        {"/mnt/vault", Expect::notDevice},         // LVM on LUKS on the internal disk
        {"/mnt/z", Expect::notDevice},             // ext4 on zram
        {"/mnt/nas", Expect::notDevice},           // NFS
        {"/media/u/Win", Expect::device},          // fuseblk over a USB disk
        {"/home/u/remote", Expect::notDevice},     // sshfs
        {"/run/user/1000/gvfs", Expect::notDevice},// gvfs (phones and cameras over MTP)
        {"/media/u/DCIM-bind", Expect::notListed}, // bind mount of a subfolder
        {"/media/u/EOS_DIGITAL", Expect::device},  // SD card in a built-in reader
        {"/run/media/u/TB", Expect::device},       // NVMe behind an external-facing port
        {"/media/u/Gone", Expect::device},         // sysfs cannot describe it: counts as a device
        {"/media/u/Ignored", Expect::notListed},   // UDISKS_IGNORE
        {"/media/u/System", Expect::notDevice},    // UDISKS_SYSTEM overrides the USB path
        {"/media/u/.hidden", Expect::notListed},   // hidden mount point
        {"/srv/card", Expect::notDevice},          // not browsable
        {"/media/u/ram", Expect::notDevice},       // tmpfs
        {"/media/u/Over", Expect::notDevice},      // USB stick overmounted by tmpfs
        {"/media/u/Under", Expect::device},        // tmpfs overmounted by a USB stick
        {"/run", Expect::notDevice},
        {"/media/u/NoSeparator", Expect::notListed},  // malformed line
    };
    const Volumes volumes(sys.roots);
    const auto listed = volumes.list();
    ASSERT_TRUE(listed.has_value());
    std::map<std::string, bool> found;
    for (const VolumeInfo& v : *listed) {
        EXPECT_FALSE(found.contains(v.mountPoint)) << "listed twice: " << v.mountPoint;
        found[v.mountPoint] = Volumes::isDevice(v);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mountPoint);
        const auto it = found.find(c.mountPoint);
        if (c.expect == Expect::notListed) {
            EXPECT_EQ(it, found.end());
            continue;
        }
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->second, c.expect == Expect::device);
    }
}

TEST_F(ClassifierTest, MountedDevicesGivesExactlyTheDeviceUrls) {
    const auto devices = DeviceDiscovery::mountedDevices(Volumes(sys.roots));
    ASSERT_TRUE(devices.has_value());
    QSet<FileUrl> expected;
    for (const char* p : {"/media/u/NO NAME", "/media/u/Secret", "/media/u/Win", "/media/u/EOS_DIGITAL",
                          "/run/media/u/TB", "/media/u/Gone", "/media/u/Under"})
        expected.insert(*FileUrl::fromPath(p));
    EXPECT_EQ(*devices, expected);
}

TEST_F(ClassifierTest, FlagsOfTypicalVolumes) {
    const Volumes volumes(sys.roots);
    const auto find = [&](const std::string& point) {
        for (const MountEntry& e : volumes.visibleMounts(parseMountInfo(test::readFile(sys.roots.proc / "self/mountinfo"))))
            if (e.mountPoint == point) return volumes.classify(e);
        ADD_FAILURE() << point;
        return VolumeInfo{};
    };
    const VolumeInfo usb = find("/media/u/NO NAME");
    EXPECT_EQ(usb.internal, false);
    EXPECT_EQ(usb.local, true);
    EXPECT_EQ(usb.browsable, true);
    EXPECT_EQ(usb.kind, VolumeKind::physical);
    const VolumeInfo nfs = find("/mnt/nas");
    EXPECT_EQ(nfs.local, false);
    EXPECT_FALSE(nfs.internal.has_value());
    EXPECT_EQ(find("/mnt/z").kind, VolumeKind::virtualDevice);
    EXPECT_EQ(find("/snap/x/12").kind, VolumeKind::diskImage);
    EXPECT_EQ(find("/media/u/Gone").kind, VolumeKind::unknown);
    const VolumeInfo tmpfs = find("/media/u/ram");
    EXPECT_EQ(tmpfs.local, false);
    EXPECT_FALSE(tmpfs.internal.has_value());
}

TEST(VolumesTest, AMissingMountTableIsAFailureNotAnEmptyList) {
    test::TempDir dir;
    VolumeRoots roots;
    roots.proc = dir / "proc";
    roots.sys = dir / "sys";
    EXPECT_FALSE(Volumes(roots).list().has_value());
    EXPECT_FALSE(DeviceDiscovery::mountedDevices(Volumes(roots)).has_value());
}

TEST(VolumesTest, ParsesFieldsEscapesAndOptionalTags) {
    const auto entries = parseMountInfo(
        "36 35 98:0 /mnt1 /mnt/a\\011b\\012c\\134d rw,noatime master:1 shared:7 - ext3 /dev/root rw,errors=continue\n"
        "37 35 0:5 / /x rw - tmpfs tmp\\040fs rw\n"
        "38 35 0:5 / /y rw\n"                   // no separator
        "39 35 a:b / /z rw - tmpfs tmpfs rw\n"  // bad device number
        "40 35 0:5 / relative rw - tmpfs tmpfs rw\n"
        "\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].major, 98u);
    EXPECT_EQ(entries[0].minor, 0u);
    EXPECT_EQ(entries[0].root, "/mnt1");
    EXPECT_EQ(entries[0].mountPoint, "/mnt/a\tb\nc\\d");
    EXPECT_EQ(entries[0].fsType, "ext3");
    EXPECT_EQ(entries[0].source, "/dev/root");
    EXPECT_EQ(entries[1].source, "tmp fs");
}

TEST(VolumesTest, ReadsTheRealMountTable) {
    const Volumes volumes;
    const auto listed = volumes.list();
    ASSERT_TRUE(listed.has_value());
    const auto entries = parseMountInfo(test::readFile("/proc/self/mountinfo"));
    EXPECT_FALSE(entries.empty());
    bool sawProc = false;
    for (const MountEntry& e : entries) sawProc = sawProc || e.fsType == "proc";
    EXPECT_TRUE(sawProc);
    for (const VolumeInfo& v : *listed) {
        // Whatever this machine mounts, its root file system is never a device.
        if (v.mountPoint == "/") {
            EXPECT_FALSE(Volumes::isDevice(v));
        }
    }
}

}  // namespace
}  // namespace kerravine
