// The open file, its positioned reads and the format its first bytes tell.
#include "platform/image/InputFile.h"

#include "platform/FileVersion.h"
#include "platform/image/AdapterErrors.h"
#include "platform/image/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kerravine::image::detail {

// Shared by all threads without a lock, so it may be replaced only while no adapter is reading.
static PositionalRead& adapterReadOverride() {
    static PositionalRead read;
    return read;
}

void setAdapterReadForTesting(PositionalRead read) { adapterReadOverride() = std::move(read); }

std::optional<size_t> adapterRead(int fd, void* buffer, size_t size, int64_t offset, int& readErrno) {
    const PositionalRead& override = adapterReadOverride();
    std::optional<size_t> got;
    if (override) {
        const ssize_t n = override(fd, buffer, size, offset);
        if (n >= 0) got = static_cast<size_t>(n);
    } else {
        got = tryReadFully(fd, buffer, size, offset);
    }
    // A replacement read may fail without setting errno; EIO keeps readErrno non-zero so the
    // failure stays visible. On success readErrno is left untouched, and a short count is a
    // success.
    if (!got) readErrno = errno != 0 ? errno : EIO;
    return got;
}

std::optional<size_t> adapterRead(std::string_view head, int fd, void* buffer, size_t size, int64_t offset,
                                  int& readErrno) {
    // The offset is checked first, so the subtraction cannot wrap, as offset + size could. With a
    // head of 65536 bytes, 10 bytes at 65530 do not fit the 6 left, and the whole range is read
    // from the file.
    if (offset >= 0 && static_cast<uint64_t>(offset) <= head.size() && size <= head.size() - size_t(offset)) {
        if (size > 0) std::memcpy(buffer, head.data() + offset, size);
        return size;
    }
    return adapterRead(fd, buffer, size, offset, readErrno);
}

InputFile::InputFile(const std::filesystem::path& path) : path_(path), fd_(openRegularFile(path)) {
    // The size is taken once here. read() clips to it, so bytes appended later stay out of its
    // reach.
    size_ = FileVersion::of(fd_.get(), path).size;
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    extension_ = std::move(ext);
    // Through the adapters' read, so a failing medium fails here as it would later; then
    // the head stays empty and every read goes to the file, reporting the error itself.
    head_.resize(static_cast<size_t>(std::min<int64_t>(size_, kHeadBytes)));
    int readErrno = 0;
    const std::optional<size_t> got = adapterRead(fd_.get(), head_.data(), head_.size(), 0, readErrno);
    // Cut to what was really read, so fromHead() never serves the zero bytes that resize() put
    // there.
    head_.resize(got ? *got : 0);
}

bool InputFile::fromHead(int64_t offset, void* out, size_t n) const {
    if (offset < 0 || static_cast<uint64_t>(offset) > head_.size() || n > head_.size() - size_t(offset)) return false;
    if (n > 0) std::memcpy(out, head_.data() + offset, n);
    return true;
}

bool InputFile::readExact(int64_t offset, void* out, size_t n) const {
    if (fromHead(offset, out, n)) return true;
    // A short count means the file ended inside the range, which is reported as false.
    return readFully(fd_.get(), out, n, offset, path_) == n;
}

std::string InputFile::read(int64_t offset, size_t n) const {
    if (offset < 0 || offset >= size_) return {};
    // Clipped before the buffer is allocated, so a large count from a damaged header cannot ask
    // for more than the rest of the file. For a file of 100 bytes, 32 at offset 90 become 10.
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - offset));
    std::string out(n, '\0');
    if (fromHead(offset, out.data(), n)) return out;
    // The file may have shrunk since it was opened, so the result is cut to the bytes that
    // arrived.
    out.resize(readFully(fd_.get(), out.data(), n, offset, path_));
    return out;
}

std::string InputFile::readAll(int64_t maxBytes) const {
    // The limit here is on file bytes; the pixel size is not known yet, hence the zeros.
    if (size_ > maxBytes) throwTooLarge(path_, 0, 0);
    return read(0, static_cast<size_t>(size_));
}

// Tries the head, then the cached window, then refills the window starting at the wanted offset.
// Walking forward through small fields is therefore cheap, while jumping backwards before start_
// costs another read.
bool HeaderReader::readExact(int64_t offset, void* out, size_t n) {
    if (offset < 0) return false;
    if (file_.fromHead(offset, out, n)) return true;
    const auto inCache = [&] {
        return offset >= start_ && size_t(offset - start_) <= cached_.size() &&
               n <= cached_.size() - size_t(offset - start_);
    };
    if (!inCache()) {
        // A range larger than the window could never fit it, so it is read directly and the cached
        // window stays as it was.
        if (n > window_) return file_.readExact(offset, out, n);
        start_ = offset;
        cached_ = file_.read(offset, window_);
        // Still not covered after a refill: the file ends before the range does.
        if (!inCache()) return false;
    }
    std::memcpy(out, cached_.data() + (offset - start_), n);
    return true;
}

std::string InputFile::procPath() const {
    // Valid only while this InputFile lives, since the descriptor is closed with it.
    return "/proc/self/fd/" + std::to_string(fd_.get());
}

// Looks for DNGVersion in the first directory of a classic TIFF.
static bool hasDngVersion(const InputFile& file, bool little, uint32_t ifdOffset) {
    unsigned char countBytes[2];
    if (!file.readExact(ifdOffset, countBytes, 2)) return false;
    const uint16_t count = load16(countBytes, little);
    // A directory entry takes 12 bytes and starts with its tag. The 16-bit count bounds this read
    // to 65535 × 12 = 786420 bytes, and a truncated directory is searched as far as it goes.
    const std::string entries = file.read(ifdOffset + 2, size_t(count) * 12);
    const auto* p = reinterpret_cast<const unsigned char*>(entries.data());
    for (size_t i = 0; i + 12 <= entries.size(); i += 12)
        if (load16(p + i, little) == 0xC612) return true;
    return false;
}

static bool startsWith(const std::string& head, const char* magic, size_t n) {
    return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

ImageFormat sniff(const InputFile& file) {
    // A short file gives a shorter head, so each test below checks the length before it looks at
    // bytes.
    const std::string head = file.read(0, 32);
    const auto* u = reinterpret_cast<const unsigned char*>(head.data());
    if (startsWith(head, "\xFF\xD8\xFF", 3)) return ImageFormat::jpeg;
    if (startsWith(head, "\x89PNG\r\n\x1A\n", 8)) return ImageFormat::png;
    if (head.size() >= 12 && std::memcmp(head.data() + 4, "ftyp", 4) == 0) {
        // Only the major brand at bytes 8 to 11 decides; the compatible brands after it are not
        // consulted.
        const std::string brand = head.substr(8, 4);
        if (brand == "crx ") return ImageFormat::raw;
        for (const char* b : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
            if (brand == b) return ImageFormat::heif;
        return ImageFormat::unknown;
    }
    // RAW containers with their own signatures.
    struct Magic {
        const char* bytes;
        size_t size;
    };
    // Sizes are stored beside the bytes because several signatures contain NUL, where strlen would
    // stop.
    static constexpr Magic rawMagics[] = {{"FUJIFILM", 8}, {"IIRO", 4}, {"IIRS", 4}, {"MMOR", 4}, {"IIU\0", 4},
                                          {"\0MRM", 4},    {"FOVb", 4}, {"IIII", 4}, {"II\x1A\0\0\0HEAPCCDR", 14}};
    for (const Magic& m : rawMagics)
        if (startsWith(head, m.bytes, m.size)) return ImageFormat::raw;
    const bool little = startsWith(head, "II*\0", 4);
    const bool big = startsWith(head, "MM\0*", 4);
    // Must return before the DNG check, which expects the 32-bit offsets and 12-byte entries of
    // classic TIFF.
    if (startsWith(head, "II+\0", 4) || startsWith(head, "MM\0+", 4)) return ImageFormat::tiff;  // BigTIFF
    if (!little && !big) return ImageFormat::unknown;
    if (head.size() >= 10 && head[8] == 'C' && head[9] == 'R') return ImageFormat::raw;  // CR2
    // Tested before the extension, so a DNG named "scan.tif" still counts as RAW.
    if (head.size() >= 8 && hasDngVersion(file, little, load32(u + 4, little))) return ImageFormat::raw;
    // The bytes cannot settle it any more, so the name does: "scan.tif" is TIFF, while "a.nef" or
    // a name without an extension is RAW. A wrong RAW guess is mended in ImageSource.cpp, which
    // falls back to the TIFF adapter when LibRaw does not know the file.
    const std::string& ext = file.extension();
    for (const char* general : {"tif", "tiff", "jpg", "jpeg", "png", "heic", "heif"})
        if (ext == general) return ImageFormat::tiff;
    // NEF, ARW, PEF and most other camera formats are TIFF inside; LibRaw reads them first.
    return ImageFormat::raw;
}

}  // namespace kerravine::image::detail
