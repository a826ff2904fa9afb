#include "platform/BlockDevice.h"

#include "platform/Files.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kerravine {

namespace {

std::optional<bool> flagAt(const std::filesystem::path& file) {
    std::ifstream in(file);
    char c = 0;
    if (!(in >> c) || (c != '0' && c != '1')) return std::nullopt;
    return c == '1';
}

// virtio-blk cannot learn whether the host's storage spins and leaves every disk marked
// spinning, so its flag says nothing (on a typical VM parallel reads run several times
// faster than one stream). The driver link sits in the disk's folder.
bool isVirtioDisk(const std::filesystem::path& disk) {
    std::error_code ec;
    const std::filesystem::path driver = std::filesystem::read_symlink(disk / "device" / "driver", ec);
    return !ec && driver.filename() == "virtio_blk";
}

}  // namespace

bool isRotationalDevice(dev_t device, const std::filesystem::path& sysRoot) {
    const std::filesystem::path node =
        sysRoot / "dev" / "block" / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    if (const auto own = flagAt(node / "queue" / "rotational")) return *own && !isVirtioDisk(node);
    // A partition's folder sits inside its disk's folder, which holds the queue.
    if (const auto disk = flagAt(node / ".." / "queue" / "rotational")) return *disk && !isVirtioDisk(node / "..");
    return false;
}

bool isWhollyCached(const std::filesystem::path& path) {
    try {
        const UniqueFd fd = openRegularFile(path);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return false;
        if (st.st_size == 0) return true;
        const size_t length = static_cast<size_t>(st.st_size);
        void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd.get(), 0);
        if (map == MAP_FAILED) return false;
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> resident((length + page - 1) / page);
        const bool ok = ::mincore(map, length, resident.data()) == 0;
        ::munmap(map, length);
        if (!ok) return false;
        for (const unsigned char r : resident)
            if (!(r & 1)) return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace kerravine
