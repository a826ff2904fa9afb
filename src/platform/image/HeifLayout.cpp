#include "platform/image/HeifLayout.h"

#include "platform/image/AdapterErrors.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kerravine::image::detail {

namespace {

constexpr size_t kMaxMetaBytes = size_t(16) << 20;
// primary -> iden -> grid -> tile -> alpha is already deep; anything past this is malformed.
constexpr int kMaxDepth = 8;
// Sides past this are past every cap; it keeps the products below in range.
constexpr int64_t kMaxSide = int64_t(1) << 24;

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// Big-endian reads over one buffer; any read past its end makes the reader fail for good.
class Cursor {
public:
    Cursor(const std::string& bytes, size_t begin, size_t end) : b_(&bytes), pos_(begin), end_(std::min(end, bytes.size())) {}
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
        if (n > end_ - pos_) ok_ = false;
        pos_ = n > end_ - pos_ ? end_ : pos_ + n;
    }
    size_t pos() const { return pos_; }
    size_t end() const { return end_; }
    bool ok() const { return ok_; }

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
    c.skip(box.end - c.pos());
    return true;
}

// The boxes directly inside [begin, end).
std::vector<Box> childBoxes(const std::string& bytes, size_t begin, size_t end) {
    std::vector<Box> out;
    Cursor c(bytes, begin, end);
    Box b;
    while (nextBox(c, b)) out.push_back(b);
    return out;
}

struct Extent {
    uint64_t offset = 0, length = 0;
};

struct Location {
    int method = 0;  // 0: offsets in the file, 1: offsets in 'idat'
    std::vector<Extent> extents;
};

struct Reference {
    uint32_t type = 0, from = 0;
    std::vector<uint32_t> to;
};

// What libheif reads from the 'meta' box, as it reads it: the first box of each kind.
struct Meta {
    std::string bytes;
    uint32_t primary = 0;
    std::map<uint32_t, uint32_t> types;         // item -> type (the last 'infe' of an item, as libheif keeps it)
    std::map<uint32_t, Location> locations;     // item -> where its data lies (its first 'iloc' entry)
    std::vector<Box> properties;                // 'ipco' children; 'ipma' counts them from 1
    std::map<uint32_t, std::set<uint32_t>> associations;  // item -> property indices, over every 'ipma'
    std::vector<Reference> references;
    int64_t metaOffset = 0;  // of the meta box in the file
    size_t idat = 0;         // payload of 'idat' in `bytes`; 0 without one
};

void readPitm(Cursor c, Meta& m) {
    const int version = int(c.be(1));
    c.skip(3);
    m.primary = uint32_t(c.be(version == 0 ? 2 : 4));
}

void readIinf(Cursor c, Meta& m) {
    const int version = int(c.be(1));
    c.skip(3);
    c.skip(version == 0 ? 2 : 4);
    if (!c.ok()) return;
    for (const Box& infe : childBoxes(m.bytes, c.pos(), c.end())) {
        if (infe.type != fourcc("infe")) continue;
        Cursor e(m.bytes, infe.payload, infe.end);
        const int v = int(e.be(1));
        e.skip(3);
        if (v < 2) continue;  // no item types before version 2
        const uint32_t id = uint32_t(e.be(v == 2 ? 2 : 4));
        e.skip(2);  // protection index
        const uint32_t type = uint32_t(e.be(4));
        if (e.ok()) m.types[id] = type;
    }
}

void readIloc(Cursor c, Meta& m) {
    const int version = int(c.be(1));
    c.skip(3);
    const int sizes = int(c.be(2));
    const int offsetSize = sizes >> 12 & 15, lengthSize = sizes >> 8 & 15, baseSize = sizes >> 4 & 15;
    const int indexSize = version >= 1 ? sizes & 15 : 0;
    const uint64_t count = c.be(version < 2 ? 2 : 4);
    for (uint64_t i = 0; i < count && c.ok(); ++i) {
        Location loc;
        const uint32_t id = uint32_t(c.be(version < 2 ? 2 : 4));
        if (version >= 1) loc.method = int(c.be(2) & 15);
        c.skip(2);  // data reference index
        const uint64_t base = c.be(baseSize);
        const uint64_t extents = c.be(2);
        for (uint64_t k = 0; k < extents && c.ok(); ++k) {
            c.skip(size_t(indexSize));
            const uint64_t offset = c.be(offsetSize);
            const uint64_t length = c.be(lengthSize);
            loc.extents.push_back({base + offset, length});
        }
        if (c.ok()) m.locations.emplace(id, std::move(loc));
    }
}

void readIpma(Cursor c, Meta& m) {
    const int version = int(c.be(1));
    const int flags = int(c.be(3));
    const uint64_t count = c.be(4);
    for (uint64_t i = 0; i < count && c.ok(); ++i) {
        const uint32_t id = uint32_t(c.be(version < 1 ? 2 : 4));
        const int n = int(c.be(1));
        for (int k = 0; k < n && c.ok(); ++k) {
            const uint32_t index = uint32_t((flags & 1) ? c.be(2) & 0x7FFF : c.be(1) & 0x7F);
            if (c.ok() && index > 0) m.associations[id].insert(index);
        }
    }
}

void readIref(Cursor c, Meta& m) {
    const int version = int(c.be(1));
    c.skip(3);
    if (!c.ok()) return;
    const int idSize = version == 0 ? 2 : 4;
    // libheif reads each reference's header for its type alone and takes the ids that follow
    // it, whatever size the header declares: a reference box claiming gigabytes still counts,
    // and so does the one read right after its ids.
    while (c.ok() && c.end() - c.pos() >= 8) {
        const uint64_t size = c.be(4);
        Reference ref;
        ref.type = uint32_t(c.be(4));
        if (size == 1) c.skip(8);
        if (ref.type == fourcc("uuid")) c.skip(16);
        ref.from = uint32_t(c.be(idSize));
        const uint64_t n = c.be(2);
        for (uint64_t k = 0; k < n && c.ok(); ++k) {
            const uint32_t to = uint32_t(c.be(idSize));
            if (c.ok()) ref.to.push_back(to);
        }
        // A reference cut short still names what it named: counting too much only refuses a
        // broken file sooner.
        m.references.push_back(std::move(ref));
    }
}

// The file's 'meta' box, read as libheif reads it; false when there is none to read.
bool readMeta(const InputFile& file, Meta& m) {
    int64_t pos = 0;
    size_t header = 0;
    while (pos + 8 <= file.size()) {
        const std::string head = file.read(pos, 16);
        if (head.size() < 8) return false;
        Cursor c(head, 0, head.size());
        uint64_t size = c.be(4);
        const uint32_t type = uint32_t(c.be(4));
        header = 8;
        if (size == 1) {
            size = c.be(8);
            header = 16;
        } else if (size == 0) {
            size = uint64_t(file.size() - pos);
        }
        if (!c.ok() || size < header) return false;
        if (type == fourcc("meta")) {
            if (size > kMaxMetaBytes) return false;
            m.bytes = file.read(pos, size_t(size));
            m.metaOffset = pos;
            break;
        }
        if (size > uint64_t(file.size() - pos)) return false;
        pos += int64_t(size);
    }
    if (m.bytes.size() < header + 4) return false;

    bool seen[7] = {};
    const auto first = [&](int k) { return !std::exchange(seen[k], true); };
    for (const Box& box : childBoxes(m.bytes, header + 4, m.bytes.size())) {  // meta is a full box
        const Cursor inner(m.bytes, box.payload, box.end);
        if (box.type == fourcc("pitm") && first(0)) readPitm(inner, m);
        else if (box.type == fourcc("iinf") && first(1)) readIinf(inner, m);
        else if (box.type == fourcc("iloc") && first(2)) readIloc(inner, m);
        else if (box.type == fourcc("iref") && first(3)) readIref(inner, m);
        else if (box.type == fourcc("idat") && first(4)) {
            m.idat = box.payload;
        } else if (box.type == fourcc("iprp") && first(5)) {
            bool ipco = false;
            for (const Box& p : childBoxes(m.bytes, box.payload, box.end)) {
                if (p.type == fourcc("ipco") && !std::exchange(ipco, true)) m.properties = childBoxes(m.bytes, p.payload, p.end);
                else if (p.type == fourcc("ipma")) readIpma(Cursor(m.bytes, p.payload, p.end), m);
            }
        }
    }
    return true;
}

// An item's data, its extents read in order as one stream, through a small window. Offsets in
// 'idat' are offsets in the file from the start of its payload: libheif reads them so, past
// the box's end if an extent says so.
class ItemData {
public:
    ItemData(const InputFile& file, const Meta& m, const Location& loc) : file_(file), method_(loc.method) {
        const uint64_t base = method_ == 1 ? uint64_t(m.metaOffset) + m.idat : 0;
        const uint64_t limit = uint64_t(file.size());
        for (const Extent& e : loc.extents) {
            if (method_ == 1 && m.idat == 0) break;
            if (e.offset >= limit - std::min(base, limit)) continue;
            const uint64_t at = base + e.offset;
            const uint64_t length = e.length == 0 ? limit - at : std::min(e.length, limit - at);
            extents_.push_back({at, length});
            size_ += length;
        }
    }
    uint64_t size() const { return size_; }
    bool usable() const { return method_ == 0 || method_ == 1; }

    // Up to `n` bytes from `offset` of the stream.
    std::string read(uint64_t offset, size_t n) {
        std::string out;
        while (out.size() < n && offset < size_) {
            if (offset < windowStart_ || offset >= windowStart_ + window_.size()) fill(offset);
            if (window_.empty()) break;
            const size_t at = size_t(offset - windowStart_);
            const size_t take = std::min(n - out.size(), window_.size() - at);
            out.append(window_, at, take);
            offset += take;
        }
        return out;
    }

private:
    void fill(uint64_t offset) {
        window_.clear();
        uint64_t start = 0;
        for (const Extent& e : extents_) {
            if (offset < start + e.length) {
                const uint64_t inside = offset - start;
                windowStart_ = offset;
                window_ = file_.read(int64_t(e.offset + inside), size_t(std::min<uint64_t>(kWindow, e.length - inside)));
                return;
            }
            start += e.length;
        }
    }

    static constexpr size_t kWindow = 16384;
    const InputFile& file_;
    int method_;
    std::vector<Extent> extents_;
    uint64_t size_ = 0;
    uint64_t windowStart_ = 0;
    std::string window_;
};

// Bit reads over a NAL unit's payload with its emulation-prevention bytes removed.
class BitReader {
public:
    explicit BitReader(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {}
    uint64_t bits(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= b_.size() * 8) {
                ok_ = false;
                return 0;
            }
            v = v << 1 | uint64_t(b_[pos_ >> 3] >> (7 - (pos_ & 7)) & 1);
            ++pos_;
        }
        return v;
    }
    void skip(int n) { bits(n); }
    // Exp-Golomb ue(v).
    uint64_t ue() {
        int zeros = 0;
        while (ok_ && bits(1) == 0)
            if (++zeros > 31) ok_ = false;
        if (!ok_) return 0;
        return (uint64_t(1) << zeros) - 1 + bits(zeros);
    }
    // AV1 uvlc().
    uint64_t uvlc() {
        int zeros = 0;
        while (ok_ && bits(1) == 0) ++zeros;
        if (!ok_) return 0;
        if (zeros >= 32) return (uint64_t(1) << 32) - 1;
        return bits(zeros) + (uint64_t(1) << zeros) - 1;
    }
    bool ok() const { return ok_; }

private:
    std::vector<uint8_t> b_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// What a coded item's bitstream declares.
struct CodedFormat {
    int64_t width = 0, height = 0;
    int bytesPerSample = 1;
    double planes = 1.5;  // samples per pixel over all planes (4:2:0)
};

void widen(CodedFormat& into, const CodedFormat& f) {
    into.width = std::max(into.width, f.width);
    into.height = std::max(into.height, f.height);
    into.bytesPerSample = std::max(into.bytesPerSample, f.bytesPerSample);
    into.planes = std::max(into.planes, f.planes);
}

// An HEVC sequence parameter set (NAL unit type 33), from its two-byte header on: the picture
// size libde265 allocates for. nullopt when it is cut short or malformed.
std::optional<CodedFormat> hevcSps(const std::string& nal) {
    std::vector<uint8_t> rbsp;
    rbsp.reserve(nal.size());
    int zeros = 0;
    for (size_t i = 2; i < nal.size(); ++i) {
        const auto b = uint8_t(nal[i]);
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        rbsp.push_back(b);
    }
    BitReader r(std::move(rbsp));
    r.skip(4);  // sps_video_parameter_set_id
    const int subLayers = int(r.bits(3));
    r.skip(1);
    // profile_tier_level(1, subLayers)
    r.skip(88);
    r.skip(8);  // general_level_idc
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.bits(1) != 0;
        levelPresent[i] = r.bits(1) != 0;
    }
    if (subLayers > 0)
        for (int i = subLayers; i < 8; ++i) r.skip(2);
    for (int i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) r.skip(88);
        if (levelPresent[i]) r.skip(8);
    }
    (void)r.ue();  // sps_seq_parameter_set_id
    const uint64_t chroma = r.ue();
    if (chroma == 3) r.skip(1);  // separate_colour_plane_flag
    CodedFormat f;
    f.width = int64_t(std::min<uint64_t>(r.ue(), kMaxSide));
    f.height = int64_t(std::min<uint64_t>(r.ue(), kMaxSide));
    if (r.bits(1) != 0)
        for (int i = 0; i < 4; ++i) (void)r.ue();  // conformance window
    const uint64_t lumaDepth = r.ue() + 8, chromaDepth = r.ue() + 8;
    if (!r.ok() || chroma > 3) return std::nullopt;
    f.bytesPerSample = lumaDepth > 8 || chromaDepth > 8 ? 2 : 1;
    f.planes = chroma == 0 ? 1.0 : chroma == 1 ? 1.5 : chroma == 2 ? 2.0 : 3.0;
    return f;
}

// An AV1 sequence header OBU's payload: the largest frame the decoder may allocate.
std::optional<CodedFormat> av1SequenceHeader(const std::string& payload) {
    BitReader r(std::vector<uint8_t>(payload.begin(), payload.end()));
    r.skip(3);  // seq_profile
    r.skip(1);  // still_picture
    if (r.bits(1) != 0) {
        r.skip(5);  // reduced still picture header: seq_level_idx[0]
    } else {
        bool decoderModel = false;
        int bufferDelayBits = 0;
        if (r.bits(1) != 0) {  // timing_info_present_flag
            r.skip(32);
            r.skip(32);
            if (r.bits(1) != 0) (void)r.uvlc();
            decoderModel = r.bits(1) != 0;
            if (decoderModel) {
                bufferDelayBits = int(r.bits(5)) + 1;
                r.skip(32);
                r.skip(10);
            }
        }
        const bool initialDelay = r.bits(1) != 0;
        const int points = int(r.bits(5)) + 1;
        for (int i = 0; i < points && r.ok(); ++i) {
            r.skip(12);  // operating_point_idc
            if (r.bits(5) > 7) r.skip(1);
            if (decoderModel && r.bits(1) != 0) {
                r.skip(bufferDelayBits);
                r.skip(bufferDelayBits);
                r.skip(1);
            }
            if (initialDelay && r.bits(1) != 0) r.skip(4);
        }
    }
    const int widthBits = int(r.bits(4)) + 1, heightBits = int(r.bits(4)) + 1;
    CodedFormat f;
    f.width = int64_t(r.bits(widthBits)) + 1;
    f.height = int64_t(r.bits(heightBits)) + 1;
    if (!r.ok()) return std::nullopt;
    return f;
}

[[noreturn]] void unreadableCoding(const std::filesystem::path& path) {
    throwCorrupt(path, "coded image data without a readable size");
}

// Length-prefixed HEVC NAL units, as libheif hands them to libde265: every SPS among them.
// `read(offset, n)` serves the stream, `size` is its length.
template <typename Read>
void hevcUnits(Read&& read, uint64_t size, int lengthBytes, const std::filesystem::path& path, CodedFormat& into) {
    for (uint64_t pos = 0; pos + uint64_t(lengthBytes) + 2 <= size;) {
        const std::string len = read(pos, size_t(lengthBytes) + 2);
        if (len.size() < size_t(lengthBytes) + 2) break;
        uint64_t n = 0;
        for (int i = 0; i < lengthBytes; ++i) n = n << 8 | uint8_t(len[size_t(i)]);
        const int type = uint8_t(len[size_t(lengthBytes)]) >> 1 & 0x3F;
        pos += uint64_t(lengthBytes);
        if (type == 33 && n >= 2) {
            const std::optional<CodedFormat> sps = hevcSps(read(pos, size_t(std::min<uint64_t>(n, 1024))));
            if (!sps) unreadableCoding(path);
            widen(into, *sps);
        }
        pos += n;
    }
}

// OBUs as dav1d or libaom read them: every sequence header among them.
template <typename Read>
void av1Units(Read&& read, uint64_t size, const std::filesystem::path& path, CodedFormat& into) {
    for (uint64_t pos = 0; pos < size;) {
        const std::string head = read(pos, 10);
        if (head.empty()) break;
        const auto h = uint8_t(head[0]);
        const int type = h >> 3 & 15;
        size_t at = (h & 4) ? 2 : 1;
        uint64_t n = size - pos - std::min<uint64_t>(at, size - pos);
        if (h & 2) {
            n = 0;
            int shift = 0;
            for (;; ++at, shift += 7) {
                if (at >= head.size() || shift > 56) return;  // cut short: the decoder stops here too
                n |= uint64_t(uint8_t(head[at]) & 0x7F) << shift;
                if ((uint8_t(head[at]) & 0x80) == 0) break;
            }
            ++at;
        }
        pos += at;
        if (type == 1) {
            const std::optional<CodedFormat> seq = av1SequenceHeader(read(pos, size_t(std::min<uint64_t>(n, 1024))));
            if (!seq) unreadableCoding(path);
            widen(into, *seq);
        }
        pos += n;
    }
}

// The memory of one item's decode: the planar image libheif holds afterwards, and the peak
// on the way (decoder buffers, copies, colour conversion).
struct Cost {
    int64_t width = 0, height = 0;
    int bytesPerSample = 1;
    int64_t bytes = 0;
    int64_t peak = 0;
    int64_t held = 0;  // a coded picture's own planes, kept until libheif's last conversion
    int64_t decoded = 0;  // coded pixels libheif decodes on the way, a tile named twice twice
};

// Sums of decoded pixels saturate here: nested grids multiply, and no real file comes close.
constexpr int64_t kDecodedCeiling = int64_t(1) << 50;
int64_t addDecoded(int64_t a, int64_t b) { return std::min(kDecodedCeiling, a + b); }

class Planner {
public:
    Planner(const InputFile& file, const Meta& m, HeifPlan& plan) : file_(file), m_(m), plan_(plan) {
        for (const Reference& r : m.references) {
            auto& to = references_[{r.from, r.type}];
            to.insert(to.end(), r.to.begin(), r.to.end());
            if (r.type == fourcc("auxl"))
                for (const uint32_t t : r.to) auxiliaries_[t].push_back(r.from);
        }
    }

    Cost item(uint32_t id, int depth) {
        if (depth > kMaxDepth || active_.count(id) != 0) throwCorrupt(file_.path(), "image items derived from each other");
        if (const auto it = done_.find(id); it != done_.end()) return it->second;
        const auto type = m_.types.find(id);
        if (type == m_.types.end()) return {};  // not an image: libheif refuses it before decoding
        active_.insert(id);
        Cost c;
        if (type->second == fourcc("hvc1") || type->second == fourcc("av01")) c = coded(id, type->second);
        else if (type->second == fourcc("grid")) c = grid(id, depth);
        else if (type->second == fourcc("iovl")) c = overlay(id, depth);
        else if (type->second == fourcc("iden")) {
            for (const uint32_t from : refs(id, fourcc("dimg"))) {
                const Cost r = item(from, depth + 1);
                if (r.peak > c.peak) c = r;
            }
            c.held = 0;  // freed once the derived image is made
        }
        if (c.width * c.height > int64_t(plan_.largestItem.width()) * plan_.largestItem.height())
            plan_.largestItem = QSize(int(c.width), int(c.height));
        plan_.longestSide = int(std::max<int64_t>({plan_.longestSide, c.width, c.height}));
        transforms(id, c);
        alpha(id, depth, c);
        active_.erase(id);
        done_[id] = c;
        return c;
    }

private:
    const std::vector<uint32_t>& refs(uint32_t from, uint32_t type) const {
        static const std::vector<uint32_t> none;
        const auto it = references_.find({from, type});
        return it == references_.end() ? none : it->second;
    }

    std::vector<const Box*> props(uint32_t id, uint32_t type) const {
        std::vector<const Box*> out;
        const auto it = m_.associations.find(id);
        if (it == m_.associations.end()) return out;
        for (const uint32_t index : it->second)
            if (index <= m_.properties.size() && m_.properties[index - 1].type == type) out.push_back(&m_.properties[index - 1]);
        return out;
    }

    CodedFormat ispe(uint32_t id) const {
        CodedFormat f;
        for (const Box* p : props(id, fourcc("ispe"))) {
            Cursor c(m_.bytes, p->payload, p->end);
            c.skip(4);
            const int64_t w = int64_t(c.be(4)), h = int64_t(c.be(4));
            if (c.ok()) widen(f, {std::min(w, kMaxSide), std::min(h, kMaxSide), 1, 1.5});
        }
        return f;
    }

    std::optional<ItemData> data(uint32_t id) const {
        const auto loc = m_.locations.find(id);
        if (loc == m_.locations.end()) return std::nullopt;
        ItemData d(file_, m_, loc->second);
        if (!d.usable()) return std::nullopt;
        return d;
    }

    Cost coded(uint32_t id, uint32_t type) {
        CodedFormat f = ispe(id);
        const bool hevc = type == fourcc("hvc1");
        for (const Box* p : props(id, fourcc(hevc ? "hvcC" : "av1C"))) widen(f, configuration(*p, hevc));
        // Tiles often share their data (a grid may name one tile many times): each stream is
        // scanned once.
        if (const auto loc = m_.locations.find(id); loc != m_.locations.end()) {
            std::string key(1, char(loc->second.method));
            for (const Extent& e : loc->second.extents) key += std::to_string(e.offset) + ':' + std::to_string(e.length) + ';';
            auto [known, added] = streams_.try_emplace(key);
            if (added) {
                ItemData d(file_, m_, loc->second);
                const auto read = [&](uint64_t offset, size_t n) { return d.read(offset, n); };
                // libheif passes HEVC data on as NAL units with 4-byte lengths.
                if (d.usable() && hevc) hevcUnits(read, d.size(), 4, file_.path(), known->second);
                else if (d.usable()) av1Units(read, d.size(), file_.path(), known->second);
            }
            widen(f, known->second);
        }
        Cost c{f.width, f.height, f.bytesPerSample};
        const int64_t pixels = f.width * f.height;
        // Measured with libheif 1.15 and libde265 on 8-bit 4:2:0 pictures: a coded item becomes
        // planar RGB (3 bytes a pixel) beside its YCbCr planes and the decoder's block data
        // (2 more), which stay until the primary image's interleaved copy is made.
        c.bytes = pixels * f.bytesPerSample * 3;
        c.held = int64_t(double(pixels) * (f.bytesPerSample * f.planes + 0.5));
        c.peak = c.bytes + c.held;
        c.decoded = pixels;
        return c;
    }

    // What an 'hvcC' (NAL unit arrays after 22 bytes of configuration) or 'av1C' property
    // declares, read once per property.
    CodedFormat configuration(const Box& p, bool hevc) {
        auto [known, added] = configurations_.try_emplace(p.payload);
        if (!added) return known->second;
        CodedFormat& f = known->second;
        const std::string conf = m_.bytes.substr(p.payload, p.end - p.payload);
        if (hevc) {
            Cursor c(conf, 22, conf.size());
            const uint64_t arrays = c.be(1);
            for (uint64_t a = 0; a < arrays && c.ok(); ++a) {
                c.skip(1);
                const uint64_t units = c.be(2);
                for (uint64_t u = 0; u < units && c.ok(); ++u) {
                    const size_t n = size_t(c.be(2));
                    const size_t at = c.pos();
                    c.skip(n);
                    if (!c.ok()) break;
                    const std::string unit = conf.substr(at - 2, n + 2);
                    hevcUnits([&](uint64_t o, size_t k) { return unit.substr(size_t(o), k); }, unit.size(), 2,
                              file_.path(), f);
                }
            }
        } else if (conf.size() >= 4) {
            const auto flags = uint8_t(conf[2]);
            widen(f, {0, 0, (flags & 0x60) ? 2 : 1, (flags & 0x10) ? 1.0 : (flags & 0x08) ? ((flags & 0x04) ? 1.5 : 2.0) : 3.0});
            const std::string obus = conf.substr(4);
            av1Units([&](uint64_t o, size_t k) { return obus.substr(size_t(o), k); }, obus.size(), file_.path(), f);
        }
        return f;
    }

    // The canvas fields of a grid ('grid': rows and columns first) or an overlay (a fill colour).
    std::optional<std::pair<int64_t, int64_t>> canvas(uint32_t id, size_t skip) const {
        std::optional<ItemData> d = data(id);
        if (!d) return std::nullopt;
        const std::string bytes = d->read(0, skip + 10);
        Cursor c(bytes, 0, bytes.size());
        c.skip(1);  // version
        const int flags = int(c.be(1));
        c.skip(skip);
        const int field = (flags & 1) ? 4 : 2;
        const int64_t w = int64_t(c.be(field)), h = int64_t(c.be(field));
        if (!c.ok()) return std::nullopt;
        return std::pair{std::min(w, kMaxSide), std::min(h, kMaxSide)};
    }

    Cost grid(uint32_t id, int depth) {
        const std::optional<std::pair<int64_t, int64_t>> size = canvas(id, 2);
        if (!size) return {};  // libheif refuses grid data cut short
        Cost c{size->first, size->second};
        const std::vector<uint32_t> tiles = refs(id, fourcc("dimg"));
        int64_t tilePeak = 0;
        for (const uint32_t t : tiles) {
            const Cost tile = item(t, depth + 1);
            tilePeak = std::max(tilePeak, tile.peak);
            c.decoded = addDecoded(c.decoded, tile.decoded);
            c.bytesPerSample = std::max(c.bytesPerSample, tile.bytesPerSample);
        }
        for (const Box* p : props(id, fourcc("pixi"))) {
            Cursor r(m_.bytes, p->payload, p->end);
            r.skip(4);
            const uint64_t channels = r.be(1);
            for (uint64_t k = 0; k < channels && r.ok(); ++k)
                if (r.be(1) > 8) c.bytesPerSample = 2;
        }
        // Planar RGB of the whole canvas, and the tiles decoded into it a few at a time.
        c.bytes = c.width * c.height * c.bytesPerSample * 3;
        c.peak = c.bytes + std::min<int64_t>(kHeifTileThreads, int64_t(tiles.size())) * tilePeak;
        return c;
    }

    Cost overlay(uint32_t id, int depth) {
        const std::optional<std::pair<int64_t, int64_t>> size = canvas(id, 8);
        if (!size) return {};
        Cost c{size->first, size->second, 2};
        int64_t layerPeak = 0;
        for (const uint32_t layer : refs(id, fourcc("dimg"))) {
            const Cost l = item(layer, depth + 1);
            layerPeak = std::max(layerPeak, l.peak);
            c.decoded = addDecoded(c.decoded, l.decoded);
        }
        // An RGBA canvas, the layers decoded one by one.
        c.bytes = c.width * c.height * c.bytesPerSample * 4;
        c.peak = c.bytes + layerPeak;
        return c;
    }

    // A rotation or a crop makes a new image beside the old one; a mirror works in place.
    void transforms(uint32_t id, Cost& c) const {
        const bool rotated = !props(id, fourcc("irot")).empty(), cropped = !props(id, fourcc("clap")).empty();
        if (rotated || cropped) c.peak = std::max(c.peak, 2 * c.bytes);
    }

    // libheif decodes an item's alpha image after the item and moves its plane in.
    void alpha(uint32_t id, int depth, Cost& c) {
        const auto it = auxiliaries_.find(id);
        if (it == auxiliaries_.end()) return;
        for (const uint32_t from : it->second) {
            bool isAlpha = false;
            for (const Box* p : props(from, fourcc("auxC"))) {
                // A full box holding the type as a NUL-terminated URN.
                if (p->end - p->payload < 5) continue;
                const std::string urn = m_.bytes.substr(p->payload + 4, p->end - p->payload - 4).c_str();
                for (const char* known : {"urn:mpeg:avc:2015:auxid:1", "urn:mpeg:hevc:2015:auxid:1",
                                          "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"})
                    if (urn == known) isAlpha = true;
            }
            if (!isAlpha) continue;
            const Cost a = item(from, depth + 1);
            c.peak = std::max(c.peak, c.bytes + a.peak);
            c.bytes += a.bytes / 3;
            c.decoded = addDecoded(c.decoded, a.decoded);
        }
    }

    const InputFile& file_;
    const Meta& m_;
    HeifPlan& plan_;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> references_;  // (from, type) -> to
    std::map<uint32_t, std::vector<uint32_t>> auxiliaries_;                       // item -> its auxl images
    std::map<size_t, CodedFormat> configurations_;
    std::map<std::string, CodedFormat> streams_;
    std::map<uint32_t, Cost> done_;
    std::set<uint32_t> active_;
};

}  // namespace

HeifPlan heifDecodePlan(const InputFile& file) {
    Meta m;
    if (!readMeta(file, m)) throwCorrupt(file.path(), "no readable 'meta' box");
    HeifPlan plan;
    // libheif checks every image item's 'ispe' as it reads the file, thumbnails and depth
    // maps included: its limit must let them all pass.
    for (const Box& p : m.properties) {
        if (p.type != fourcc("ispe")) continue;
        Cursor c(m.bytes, p.payload, p.end);
        c.skip(4);
        const int64_t w = int64_t(c.be(4)), h = int64_t(c.be(4));
        if (c.ok()) plan.longestSide = int(std::min(kMaxSide, std::max<int64_t>({plan.longestSide, w, h})));
    }
    Planner planner(file, m, plan);
    const Cost primary = planner.item(m.primary, 0);
    plan.canvas = QSize(int(primary.width), int(primary.height));
    plan.peakBytes = primary.peak;
    plan.planarBytes = primary.bytes + primary.held;
    plan.decodedPixels = primary.decoded;
    return plan;
}

}  // namespace kerravine::image::detail
