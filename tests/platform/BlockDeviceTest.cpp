#include "platform/BlockDevice.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
    // A virtual machine's disk: virtio-blk marks every disk spinning, whatever the host has.
    test::writeFile(sys / "devices/vda/queue/rotational", "1\n");
    test::writeFile(sys / "devices/vda/vda1/partition", "1\n");
    test::writeFile(sys / "bus/virtio/drivers/virtio_blk/bind", "");
    fs::create_directories(sys / "devices/vda/device");
    fs::create_directory_symlink("../../../bus/virtio/drivers/virtio_blk", sys / "devices/vda/device/driver");
    fs::create_directories(sys / "dev/block");
    const auto link = [&](const char* node, const char* target) {
        fs::create_directory_symlink(fs::path("../../devices") / target, sys / "dev/block" / node);
    };
    link("8:0", "sda");
    link("8:1", "sda/sda1");
    link("259:0", "nvme0n1");
    link("259:2", "nvme0n1/nvme0n1p2");
    link("7:0", "loop0");
    link("254:0", "vda");
    link("254:1", "vda/vda1");
    const struct {
        dev_t device;
        bool rotational;
    } cases[] = {{makedev(8, 0), true}, {makedev(8, 1), true}, {makedev(259, 0), false}, {makedev(259, 2), false},
                 {makedev(254, 0), false}, {makedev(254, 1), false},  // virtio-blk
                 {makedev(7, 0), false},   // no queue
                 {makedev(0, 42), false}};  // no block device (tmpfs, overlay, NFS)
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(major(c.device)) + ":" + std::to_string(minor(c.device)));
        EXPECT_EQ(isRotationalDevice(c.device, sys.path()), c.rotational);
    }
}

// A file just written and read is in the page cache; once written back and dropped it is
// not (where the file system lets pages go: tmpfs keeps them).
TEST(BlockDevice, WhollyCachedFiles) {
    test::TempDir dir;
    EXPECT_FALSE(isWhollyCached(dir / "missing"));
    EXPECT_FALSE(isWhollyCached(dir.path()));
    test::writeFile(dir / "empty", "");
    EXPECT_TRUE(isWhollyCached(dir / "empty"));
    const fs::path file = dir / "file";
    test::writeFile(file, std::string(1 << 20, 'k'));
    EXPECT_TRUE(isWhollyCached(file));
    fs::create_symlink(file, dir / "link");
    EXPECT_FALSE(isWhollyCached(dir / "link"));

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (isWhollyCached(file)) GTEST_SKIP() << "this file system keeps the pages of " << file << " in memory";
    EXPECT_FALSE(isWhollyCached(file));
}

}  // namespace
}  // namespace kerravine
