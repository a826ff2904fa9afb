#include "platform/BlockDevice.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <filesystem>

namespace kerravine {
namespace {

namespace fs = std::filesystem;

// The sysfs layout: /sys/dev/block/MAJ:MIN links to the device's folder, a partition's
// folder sits inside its disk's, and only disks have a queue.
TEST(BlockDevice, RotationalFlagOfDiskPartitionOrNone) {
    test::TempDir sys;
    test::writeFile(sys / "devices/sda/queue/rotational", "1\n");
    test::writeFile(sys / "devices/sda/sda1/partition", "1\n");
    test::writeFile(sys / "devices/nvme0n1/queue/rotational", "0\n");
    test::writeFile(sys / "devices/nvme0n1/nvme0n1p2/partition", "2\n");
    fs::create_directories(sys / "devices/loop0");
    fs::create_directories(sys / "dev/block");
    const auto link = [&](const char* node, const char* target) {
        fs::create_directory_symlink(fs::path("../../devices") / target, sys / "dev/block" / node);
    };
    link("8:0", "sda");
    link("8:1", "sda/sda1");
    link("259:0", "nvme0n1");
    link("259:2", "nvme0n1/nvme0n1p2");
    link("7:0", "loop0");
    const struct {
        dev_t device;
        bool rotational;
    } cases[] = {{makedev(8, 0), true}, {makedev(8, 1), true}, {makedev(259, 0), false}, {makedev(259, 2), false},
                 {makedev(7, 0), false},   // no queue
                 {makedev(0, 42), false}};  // no block device (tmpfs, overlay, NFS)
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(major(c.device)) + ":" + std::to_string(minor(c.device)));
        EXPECT_EQ(isRotationalDevice(c.device, sys.path()), c.rotational);
    }
}

}  // namespace
}  // namespace kerravine
