/*
 * Builds HEIF files byte by byte, so that a test can give them structures and sizes of its
 * choosing. Payloads are wrapped from the inside out, since a box opens with its own length, and
 * file() joins the boxes once it has worked out where the item data will lie. A second group
 * writes HEVC and AV1 headers bit by bit, declaring a picture size with no picture behind it.
 * encodedTile() takes real coded data from a photo libheif wrote, and wideGrid() refers to that
 * one tile many times to get a huge canvas from a small file.
 */
#include "platform/image/HeifFiles.h"

#include "platform/image/ImageFixtures.h"

#include <QImage>

#include <fstream>
#include <iterator>

namespace kerravine::test::heif {

// Writes the low n bytes of v, highest first, and drops higher bits silently: be(70000, 2) gives
// 0x1170. Bytes past the eighth are written as zero, because a shift by 64 or more is undefined;
// that lets be(0, 12) serve as padding.
std::string be(uint64_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += char(i < 8 ? v >> (8 * i) : 0);
    return s;
}

// The length counts the 8 header bytes too, so a 4-byte payload gives 12. The type must be exactly
// four characters for that to hold.
std::string box(const char* type, const std::string& payload) { return be(payload.size() + 8, 4) + type + payload; }

std::string fullBox(const char* type, int version, const std::string& payload) {
    return box(type, be(version, 1) + be(0, 3) + payload);
}

std::string ispe(uint32_t width, uint32_t height) { return fullBox("ispe", 0, be(width, 4) + be(height, 4)); }

// Sizes take 2 bytes each unless one exceeds 0xFFFF; then the flag is set and both take 4. So 640
// x 480 gives 8 bytes and 70000 x 32000 gives 12. Rows and columns are stored less one in a byte,
// which limits them to 1 to 256.
std::string gridData(int rows, int columns, uint32_t width, uint32_t height) {
    const bool wide = width > 0xFFFF || height > 0xFFFF;
    const int field = wide ? 4 : 2;
    return be(0, 1) + be(wide ? 1 : 0, 1) + be(rows - 1, 1) + be(columns - 1, 1) + be(width, field) + be(height, field);
}

std::string file(uint32_t primary, const std::vector<Item>& items, const std::vector<std::string>& properties,
                 const std::vector<Reference>& references) {
    const std::string ftyp = box("ftyp", std::string("heic") + be(0, 4) + "mif1heic");
    const std::string hdlr = fullBox("hdlr", 0, be(0, 4) + "pict" + be(0, 12) + std::string(1, '\0'));
    const std::string pitm = fullBox("pitm", 0, be(primary, 2));
    std::string infes;
    for (const Item& i : items) infes += fullBox("infe", 2, be(i.id, 2) + be(0, 2) + i.type + std::string(1, '\0'));
    const std::string iinf = fullBox("iinf", 0, be(items.size(), 2) + infes);
    std::string ipco;
    for (const std::string& p : properties) ipco += p;
    std::string ipma = be(items.size(), 4);
    for (const Item& i : items) {
        ipma += be(i.id, 2) + be(i.properties.size(), 1);
        // One byte per association: the top bit is the 'essential' flag, so an index must stay
        // below 128.
        for (int p : i.properties) ipma += be(uint64_t(p), 1);
    }
    const std::string iprp = box("iprp", box("ipco", ipco) + fullBox("ipma", 0, ipma));
    std::string irefs;
    for (const Reference& r : references) {
        std::string to;
        for (uint32_t t : r.to) to += be(t, 2);
        irefs += box(r.type, be(r.from, 2) + be(r.to.size(), 2) + to);
    }
    const std::string iref = references.empty() ? std::string() : fullBox("iref", 0, irefs);
    std::string idat;
    for (const Item& i : items)
        if (i.inIdat) idat += i.data;
    // Offsets are 4 bytes whatever their value, so the meta box's size is known before them.
    const auto iloc = [&](uint64_t mdatStart) {
        std::string s = be(0x4400, 2) + be(items.size(), 2);
        uint64_t inFile = mdatStart, inIdat = 0;
        for (const Item& i : items) {
            s += be(i.id, 2) + be(i.inIdat ? 1 : 0, 2) + be(0, 2) + be(1, 2);
            // Two running offsets: data in idat is counted from the start of that box's payload,
            // other data from the start of the file.
            uint64_t& at = i.inIdat ? inIdat : inFile;
            s += be(at, 4) + be(i.data.size(), 4);
            at += i.data.size();
        }
        return fullBox("iloc", 1, s);
    };
    const auto meta = [&](uint64_t mdatStart) {
        return fullBox("meta", 0, hdlr + pitm + iinf + iloc(mdatStart) + iprp + iref +
                                      (idat.empty() ? std::string() : box("idat", idat)));
    };
    // meta(0) has the same length as the final meta box, so it can be measured before the offsets
    // are known. The 8 is the mdat header, which comes before the first item's data.
    const uint64_t mdatStart = ftyp.size() + meta(0).size() + 8;
    std::string mdat;
    // Must go through the items in the same order as iloc does, or the offsets would point at
    // another item's data.
    for (const Item& i : items)
        if (!i.inIdat) mdat += i.data;
    return ftyp + meta(mdatStart) + box("mdat", mdat);
}

namespace {

// Packs bits into bytes, highest bit first. A partly filled byte stays in cur_ and reaches the
// output only when its eighth bit arrives, so finish() must come last.
class BitWriter {
public:
    void bits(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            cur_ = uint8_t(cur_ << 1 | (v >> i & 1));
            if (++count_ == 8) {
                out_ += char(cur_);
                cur_ = 0;
                count_ = 0;
            }
        }
    }
    // Exp-Golomb code: v + 1 in binary, after as many zeros as it has bits beyond the first. For v
    // = 4, x is 101 and n is 2, giving 00101.
    void ue(uint64_t v) {
        const uint64_t x = v + 1;
        int n = 0;
        while ((x >> n) > 1) ++n;
        bits(0, n);
        bits(x, n + 1);
    }
    // rbsp_trailing_bits
    std::string finish() {
        // A one, then zeros up to the byte boundary. Output that is already aligned still gains a
        // whole byte, 0x80.
        bits(1, 1);
        while (count_ != 0) bits(0, 1);
        return out_;
    }

private:
    std::string out_;
    uint8_t cur_ = 0;
    int count_ = 0;
};

// Inserts a 3 after two zero bytes when the next byte is 3 or less, so that the payload can't
// imitate a start code: 00 00 01 becomes 00 00 03 01. The count restarts after the insertion, and
// the byte that follows is counted afresh.
std::string escaped(const std::string& rbsp) {
    std::string out;
    int zeros = 0;
    for (char c : rbsp) {
        const auto b = uint8_t(c);
        if (zeros >= 2 && b <= 3) {
            out += char(3);
            zeros = 0;
        }
        out += c;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

}  // namespace

// The fields carry no markers, so leaving one out or changing its width would shift the picture
// size that a reader finds.
std::string hevcSps(uint32_t width, uint32_t height) {
    BitWriter w;
    w.bits(0, 4);   // sps_video_parameter_set_id
    w.bits(0, 3);   // sps_max_sub_layers_minus1
    w.bits(1, 1);   // sps_temporal_id_nesting_flag
    w.bits(0, 2);   // general_profile_space
    w.bits(0, 1);   // general_tier_flag
    w.bits(1, 5);   // general_profile_idc: Main
    w.bits(0x60000000, 32);
    w.bits(0x9, 4);  // progressive, interlaced, non-packed, frame-only
    w.bits(0, 43);
    w.bits(0, 1);
    w.bits(90, 8);  // general_level_idc
    w.ue(0);        // sps_seq_parameter_set_id
    w.ue(1);        // chroma_format_idc: 4:2:0
    w.ue(width);
    w.ue(height);
    w.bits(0, 1);   // conformance_window_flag
    w.ue(0);        // bit_depth_luma_minus8
    w.ue(0);        // bit_depth_chroma_minus8
    w.ue(4);        // log2_max_pic_order_cnt_lsb_minus4
    // The two-byte NAL header stays outside the escaping. hvcC() reads the unit type from its
    // first byte: 0x42 >> 1 is 33, a sequence parameter set.
    return std::string("\x42\x01", 2) + escaped(w.finish());
}

std::string lengthPrefixed(const std::string& nal) { return be(nal.size(), 4) + nal; }

std::string hvcC(const std::vector<std::string>& units) {
    std::string conf = be(1, 1) + be(0x01, 1) + be(0x60000000, 4) + be(0x900000000000, 6) + be(90, 1) + be(0xF000, 2) +
                       be(0xFC, 1) + be(0xFD, 1) + be(0xF8, 1) + be(0xF8, 1) + be(0, 2) + be(0x0F, 1);
    conf += be(units.size(), 1);
    for (const std::string& u : units) {
        // Reads the unit's first byte, so a unit must not be empty.
        const int type = uint8_t(u[0]) >> 1 & 0x3F;
        conf += be(0x80 | type, 1) + be(1, 2) + be(u.size(), 2) + u;
    }
    return box("hvcC", conf);
}

std::string av1SequenceHeader(uint32_t width, uint32_t height) {
    BitWriter w;
    w.bits(0, 3);   // seq_profile
    w.bits(1, 1);   // still_picture
    w.bits(1, 1);   // reduced_still_picture_header
    w.bits(31, 5);  // seq_level_idx
    w.bits(15, 4);  // frame_width_bits_minus_1
    w.bits(15, 4);
    // Sizes are stored less one in 16 bits, the field width declared just above, so 1 to 65536 can
    // be expressed.
    w.bits(width - 1, 16);
    w.bits(height - 1, 16);
    w.bits(0, 3);   // frame ids, 128x128, filter intra
    const std::string payload = w.finish();
    // The 53 bits written above and the trailing bits make 7 bytes, so the size fits a one-byte
    // field, which holds up to 127.
    return be(0x0A, 1) + be(payload.size(), 1) + payload;  // OBU_SEQUENCE_HEADER with a size field
}

std::string av1C(const std::string& configObus) {
    return box("av1C", be(0x81, 1) + be(0x1F, 1) + be(0x0C, 1) + be(0, 1) + configObus);
}

std::optional<CodedTile> encodedTile(const std::filesystem::path& scratch) {
    QImage img(512, 512, QImage::Format_RGB32);
    img.fill(QColor(90, 120, 150));
    const std::filesystem::path path = scratch / "tile.heic";
    if (!writeHeic(path, img)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Finds a box by the first occurrence of its type name instead of walking the box tree, then
    // reads the 4-byte length in front of it. The result includes the box header and is empty if
    // the name isn't found.
    const auto boxAt = [&](const char* type) -> std::string {
        const size_t at = bytes.find(type);
        if (at == std::string::npos || at < 4) return {};
        size_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | uint8_t(bytes[at - 4 + size_t(i)]);
        return bytes.substr(at - 4, size);
    };
    CodedTile t{boxAt("hvcC"), boxAt("mdat")};
    if (t.hvcC.empty() || t.data.size() <= 8) return std::nullopt;
    t.data = t.data.substr(8);  // one item: the whole payload
    return t;
}

std::string wideGrid(const CodedTile& tile, Wrapping wrapping) {
    // Property 1 is the canvas size, 2 the tile's hvcC and 3 the tile size. 18 columns and 32 rows
    // of 512 make 9216 x 16384, and the 576 references all name item 2.
    std::vector<Item> items = {{1, "grid", gridData(32, 18, 9216, 16384), {1}, true}, {2, "hvc1", tile.data, {2, 3}}};
    std::vector<Reference> refs = {{"dimg", 1, std::vector<uint32_t>(32 * 18, 2)}};
    switch (wrapping) {
    case Wrapping::none: return file(1, items, {ispe(9216, 16384), tile.hvcC, ispe(512, 512)}, refs);
    case Wrapping::iden: items.push_back({3, "iden", "", {3}}); break;
    case Wrapping::outerGrid: items.push_back({3, "grid", gridData(1, 1, 512, 512), {3}, true}); break;
    }
    // Reached only when wrapped: item 3 becomes the primary image and is derived from the large
    // grid, item 1.
    refs.push_back({"dimg", 3, {1}});
    return file(3, items, {ispe(9216, 16384), tile.hvcC, ispe(512, 512)}, refs);
}

}  // namespace kerravine::test::heif
