// Orientation and DateTimeOriginal read straight from an EXIF block's TIFF directories. Most
// blocks are laid out plainly, and for those this gives what Exiv2's full decode gives at a
// fraction of its cost. Anything Exiv2 might read differently (duplicated tags, pointers out
// of range, odd types, other sub-directories walked before the Exif one, embedded XMP or IPTC
// packets) makes this reader decline, and the caller decodes the block with Exiv2 as before.
//
// Vendor makernotes are not read. Exiv2 decodes them along the way and abandons the whole block
// when one is damaged badly enough to throw; here such a block keeps its orientation and date,
// whose own tags are intact. That is the one case where the two readers differ.
//
// The block is untrusted: every offset is checked against its size, directories are at most
// 256 entries (Exiv2's own limit), nothing is allocated from a count in the file, and the only
// two directories read (IFD0 and the Exif IFD) must start at different offsets.
#include "platform/image/PlainExif.h"

#include "platform/image/ByteOrder.h"

#include <array>
#include <cstring>

namespace kerravine::image::detail {

namespace {

constexpr uint16_t orientationTag = 0x0112;
constexpr uint16_t exifIfdTag = 0x8769;
constexpr uint16_t dateTimeOriginalTag = 0x9003;

// Exiv2 reads no directory with more entries than this.
constexpr uint32_t maxEntries = 256;
// Longer capture-date texts are left to Exiv2; they are never plain.
constexpr uint32_t maxDateBytes = 64;

enum TiffType : uint16_t { asciiType = 2, shortType = 3, longType = 4, sshortType = 8, slongType = 9, ifdType = 13 };

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    const uint8_t* value;  // the 4 bytes of the value field
};

class Directory {
public:
    Directory(const ByteSource& in, bool little) : in_(in), little_(little) {}

    // Reads the directory at `offset`: its entries and its next pointer must lie in the block.
    bool read(uint32_t offset) {
        const uint32_t size = in_.size();
        uint8_t countBytes[2];
        if (offset < 8 || offset > size - 2 || !in_.read(offset, countBytes, 2)) return false;
        count_ = get16(countBytes);
        if (count_ > maxEntries) return false;
        const uint32_t bytes = count_ * 12 + 4;
        if (bytes > size - offset - 2) return false;
        return in_.read(offset + 2, entries_.data(), bytes);
    }

    uint32_t count() const { return count_; }
    Entry entry(uint32_t i) const {
        const uint8_t* p = entries_.data() + size_t(i) * 12;
        return {get16(p), get16(p + 2), get32(p + 4), p + 8};
    }

    uint16_t get16(const uint8_t* p) const { return load16(p, little_); }
    uint32_t get32(const uint8_t* p) const { return load32(p, little_); }

private:
    const ByteSource& in_;
    bool little_;
    uint32_t count_ = 0;
    std::array<uint8_t, maxEntries * 12 + 4> entries_{};
};

// Tags of IFD0 that make Exiv2 walk another directory, or decode an embedded packet, when it
// meets them. Met before the Exif pointer, a directory could claim the Exif IFD's offset first.
bool isSubDirectoryTag(uint16_t tag) {
    return tag == 0x8825 || tag == 0x014A || tag == 0xC634;
}
bool isPacketTag(uint16_t tag) {
    return tag == 0x02BC || tag == 0x83BB || tag == 0x8649;
}

// The first value of an integer entry held in the entry itself (Exiv2's toLong()).
std::optional<int64_t> inlineInteger(const Directory& dir, const Entry& e) {
    switch (e.type) {
    case shortType:
        if (e.count == 0 || e.count > 2) return std::nullopt;
        return dir.get16(e.value);
    case sshortType:
        if (e.count == 0 || e.count > 2) return std::nullopt;
        return int16_t(dir.get16(e.value));
    case longType:
        if (e.count != 1) return std::nullopt;
        return dir.get32(e.value);
    case slongType:
        if (e.count != 1) return std::nullopt;
        return int32_t(dir.get32(e.value));
    default: return std::nullopt;
    }
}

// The capture date as Exiv2 shows an ASCII value: the bytes up to the first NUL.
std::optional<std::string> dateOf(const ByteSource& in, const Directory& dir, const Entry& e) {
    if (e.type != asciiType || e.count == 0 || e.count > maxDateBytes) return std::nullopt;
    char text[maxDateBytes];
    if (e.count <= 4) {
        std::memcpy(text, e.value, e.count);
    } else {
        const uint32_t offset = dir.get32(e.value);
        if (offset == 0 || offset >= in.size() || e.count > in.size() - offset) return std::nullopt;
        if (!in.read(offset, text, e.count)) return std::nullopt;
    }
    const void* nul = std::memchr(text, '\0', e.count);
    return std::string(text, nul != nullptr ? size_t(static_cast<const char*>(nul) - text) : size_t(e.count));
}

}  // namespace

std::optional<ExifFacts> readPlainExif(const ByteSource& in) {
    uint8_t header[8];
    if (in.size() < 8 || !in.read(0, header, 8)) return std::nullopt;
    const bool little = header[0] == 'I' && header[1] == 'I';
    const bool big = header[0] == 'M' && header[1] == 'M';
    if (!little && !big) return std::nullopt;
    Directory ifd0(in, little);
    if (ifd0.get16(header + 2) != 42) return std::nullopt;
    const uint32_t ifd0Offset = ifd0.get32(header + 4);
    if (!ifd0.read(ifd0Offset)) return std::nullopt;

    ExifFacts facts;
    bool sawOrientation = false;
    std::optional<uint32_t> exifOffset;
    for (uint32_t i = 0; i < ifd0.count(); ++i) {
        const Entry e = ifd0.entry(i);
        if (isPacketTag(e.tag)) return std::nullopt;
        if (isSubDirectoryTag(e.tag) && !exifOffset) return std::nullopt;
        if (e.tag == orientationTag) {
            // Exiv2 keeps every copy and answers with the first; a second one is not plain.
            if (sawOrientation) return std::nullopt;
            sawOrientation = true;
            const std::optional<int64_t> v = inlineInteger(ifd0, e);
            if (!v) return std::nullopt;
            if (*v >= 1 && *v <= 8) facts.orientation = int(*v);
        } else if (e.tag == exifIfdTag) {
            const bool pointerType = e.type == longType || e.type == slongType || e.type == ifdType;
            if (exifOffset || !pointerType || e.count != 1) return std::nullopt;
            exifOffset = ifd0.get32(e.value);
        }
    }
    if (!exifOffset) return facts;
    // Exiv2 reads a directory once: an Exif IFD at IFD0's own offset is not read again.
    if (*exifOffset == ifd0Offset) return std::nullopt;
    Directory exif(in, little);
    if (!exif.read(*exifOffset)) return std::nullopt;
    bool sawDate = false;
    for (uint32_t i = 0; i < exif.count(); ++i) {
        const Entry e = exif.entry(i);
        if (e.tag != dateTimeOriginalTag) continue;
        if (sawDate) return std::nullopt;
        sawDate = true;
        facts.dateTimeOriginal = dateOf(in, exif, e);
        if (!facts.dateTimeOriginal) return std::nullopt;
    }
    return facts;
}

}  // namespace kerravine::image::detail
