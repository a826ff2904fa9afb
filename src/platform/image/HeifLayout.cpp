#include "platform/image/HeifLayout.h"

#include <cstring>
#include <string>

namespace kerravine::image::detail {

namespace {

constexpr size_t kMaxMetaBytes = size_t(16) << 20;

uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// Big-endian reads over one buffer; any read past its end makes the reader fail for good.
class Cursor {
public:
    Cursor(const std::string& bytes, size_t begin, size_t end) : b_(&bytes), pos_(begin), end_(end) {}
    uint64_t be(int n) {
        if (n < 0 || n > 8 || pos_ + size_t(n) > end_) {
            ok_ = false;
            pos_ = end_;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | uint8_t((*b_)[pos_++]);
        return v;
    }
    void skip(size_t n) {
        if (pos_ + n > end_) ok_ = false;
        pos_ = std::min(end_, pos_ + n);
    }
    size_t pos() const { return pos_; }
    size_t end() const { return end_; }
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ >= end_; }

private:
    const std::string* b_;
    size_t pos_, end_;
    bool ok_ = true;
};

struct Box {
    uint32_t type = 0;
    size_t payload = 0, end = 0;
};

// The next box inside `c`'s range; false at the end or on a malformed header.
bool nextBox(Cursor& c, Box& box) {
    if (c.end() - c.pos() < 8) return false;
    const size_t start = c.pos();
    uint64_t size = c.be(4);
    box.type = uint32_t(c.be(4));
    if (size == 1) size = c.be(8);
    else if (size == 0) size = c.end() - start;
    box.payload = c.pos();
    if (!c.ok() || size < box.payload - start || size > c.end() - start) return false;
    box.end = start + size_t(size);
    return true;
}

struct Location {
    int method = 0;          // 0: offset in the file, 1: offset in 'idat'
    uint64_t offset = 0;
    bool found = false;
};

struct MetaFacts {
    uint32_t primary = 0;
    uint32_t primaryType = 0;
    Location location;
    size_t idat = 0, idatEnd = 0;
};

void readPitm(Cursor c, MetaFacts& m) {
    const int version = int(c.be(1));
    c.skip(3);
    m.primary = uint32_t(c.be(version == 0 ? 2 : 4));
}

void readIinf(Cursor c, const std::string& bytes, MetaFacts& m) {
    const int version = int(c.be(1));
    c.skip(3);
    c.skip(version == 0 ? 2 : 4);
    Box infe;
    while (c.ok() && nextBox(c, infe)) {
        Cursor e(bytes, infe.payload, infe.end);
        const int v = int(e.be(1));
        e.skip(3);
        if (v >= 2) {
            const uint32_t id = uint32_t(e.be(v == 2 ? 2 : 4));
            e.skip(2);  // protection index
            const uint32_t type = uint32_t(e.be(4));
            if (e.ok() && id == m.primary) m.primaryType = type;
        }
        c.skip(infe.end - c.pos());
    }
}

void readIloc(Cursor c, MetaFacts& m) {
    const int version = int(c.be(1));
    c.skip(3);
    const int sizes = int(c.be(2));
    const int offsetSize = sizes >> 12 & 15, lengthSize = sizes >> 8 & 15, baseSize = sizes >> 4 & 15;
    const int indexSize = version >= 1 ? sizes & 15 : 0;
    const uint64_t count = c.be(version < 2 ? 2 : 4);
    for (uint64_t i = 0; i < count && c.ok(); ++i) {
        const uint32_t id = uint32_t(c.be(version < 2 ? 2 : 4));
        const int method = version >= 1 ? int(c.be(2) & 15) : 0;
        c.skip(2);  // data reference index
        const uint64_t base = c.be(baseSize);
        const uint64_t extents = c.be(2);
        for (uint64_t k = 0; k < extents && c.ok(); ++k) {
            c.skip(size_t(indexSize));
            const uint64_t offset = c.be(offsetSize);
            c.skip(size_t(lengthSize));
            if (k == 0 && id == m.primary && c.ok()) m.location = {method, base + offset, true};
        }
    }
}

// The item's first bytes, wherever they lie.
std::string itemPrefix(const InputFile& file, const std::string& meta, const MetaFacts& m, size_t n) {
    if (m.location.method == 1) {
        if (m.idatEnd == 0 || m.location.offset > m.idatEnd - m.idat) return {};
        const size_t at = m.idat + size_t(m.location.offset);
        return meta.substr(at, std::min(n, m.idatEnd - at));
    }
    if (m.location.method != 0) return {};
    return file.read(int64_t(m.location.offset), n);
}

}  // namespace

std::optional<QSize> heifDerivedCanvas(const InputFile& file) {
    // The 'meta' box among the top-level boxes.
    int64_t pos = 0;
    std::string meta;
    size_t metaStart = 0;
    while (pos + 8 <= file.size()) {
        const std::string head = file.read(pos, 16);
        if (head.size() < 8) return std::nullopt;
        Cursor c(head, 0, head.size());
        uint64_t size = c.be(4);
        const uint32_t type = uint32_t(c.be(4));
        size_t header = 8;
        if (size == 1) {
            size = c.be(8);
            header = 16;
        } else if (size == 0) {
            size = uint64_t(file.size() - pos);
        }
        if (!c.ok() || size < header) return std::nullopt;
        if (type == fourcc("meta")) {
            if (size > kMaxMetaBytes) return std::nullopt;
            meta = file.read(pos, size_t(size));
            metaStart = header;
            break;
        }
        pos += int64_t(size);
    }
    if (meta.empty()) return std::nullopt;

    MetaFacts m;
    Cursor c(meta, metaStart + 4, meta.size());  // meta is a full box
    Box box;
    Cursor scan = c;
    // pitm first: iinf and iloc are read for the primary item.
    while (nextBox(scan, box)) {
        if (box.type == fourcc("pitm")) readPitm(Cursor(meta, box.payload, box.end), m);
        scan.skip(box.end - scan.pos());
    }
    scan = c;
    while (nextBox(scan, box)) {
        const Cursor inner(meta, box.payload, box.end);
        if (box.type == fourcc("iinf")) readIinf(inner, meta, m);
        else if (box.type == fourcc("iloc")) readIloc(inner, m);
        else if (box.type == fourcc("idat")) {
            m.idat = box.payload;
            m.idatEnd = box.end;
        }
        scan.skip(box.end - scan.pos());
    }
    const bool grid = m.primaryType == fourcc("grid"), overlay = m.primaryType == fourcc("iovl");
    if ((!grid && !overlay) || !m.location.found) return std::nullopt;

    const std::string data = itemPrefix(file, meta, m, 32);
    Cursor d(data, 0, data.size());
    d.skip(1);  // version
    const int flags = int(d.be(1));
    if (grid) d.skip(2);        // rows and columns, less one
    else d.skip(8);             // the overlay's fill colour
    const int fieldSize = (flags & 1) ? 4 : 2;
    const uint64_t width = d.be(fieldSize), height = d.be(fieldSize);
    if (!d.ok()) return std::nullopt;
    // Past what a QSize holds is past every cap too.
    constexpr uint64_t kMax = uint64_t(1) << 30;
    return QSize(int(std::min(width, kMax)), int(std::min(height, kMax)));
}

}  // namespace kerravine::image::detail
