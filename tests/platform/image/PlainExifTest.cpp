// The plain EXIF directory reader against Exiv2, the reference it must agree with: generated
// blocks (both byte orders, odd layouts, hostile offsets and counts), JPEG files whose EXIF
// sits among other segments, and randomly damaged files.
#include "platform/image/AdapterErrors.h"
#include "platform/image/ExifReader.h"
#include "platform/image/InputFile.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/PlainExif.h"
#include "platform/image/PngDecoder.h"

#include "platform/image/ImageFixtures.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <variant>
#include <vector>

namespace kerravine::image::detail {

inline void PrintTo(const ExifFacts& f, std::ostream* os) {
    *os << "{orientation " << f.orientation << ", date "
        << (f.dateTimeOriginal ? '"' + *f.dateTimeOriginal + '"' : std::string("none")) << "}";
}

namespace {

class Buffer : public ByteSource {
public:
    explicit Buffer(const std::string& bytes) : bytes_(bytes) {}
    uint32_t size() const override { return uint32_t(bytes_.size()); }
    bool read(uint32_t offset, void* out, size_t n) const override {
        if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
        std::memcpy(out, bytes_.data() + offset, n);
        return true;
    }

private:
    const std::string& bytes_;
};

std::optional<ExifFacts> plain(const std::string& block) {
    return readPlainExif(Buffer(block));
}

ExifFacts exiv2(const std::string& block) {
    return readExifBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(), ExifDecoding::exiv2Only);
}

enum Type : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7, SSHORT = 8, SLONG = 9 };

struct Tag {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string data;  // the value's bytes in the block's byte order
};

// Writes TIFF-structured EXIF blocks: header, IFD0, then the Exif IFD (its pointer is added to
// IFD0 in tag order), then a data area for values longer than 4 bytes. Offsets of everything
// written are kept so that cases can damage the block afterwards.
class BlockWriter {
public:
    explicit BlockWriter(bool little) : little_(little) {}

    std::string u16(uint32_t v) const {
        return little_ ? std::string{char(v), char(v >> 8)} : std::string{char(v >> 8), char(v)};
    }
    std::string u32(uint32_t v) const {
        return little_ ? std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}
                       : std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    }
    Tag shortTag(uint16_t tag, uint16_t v) const { return {tag, SHORT, 1, u16(v)}; }
    Tag ascii(uint16_t tag, const std::string& text) const { return {tag, ASCII, uint32_t(text.size()), text}; }

    std::string write(std::vector<Tag> ifd0, const std::vector<Tag>& exif, bool withExifPointer = true) {
        const uint32_t ifd0Size = uint32_t(2 + 12 * (ifd0.size() + (withExifPointer ? 1 : 0)) + 4);
        exifOffset = 8 + ifd0Size;
        if (withExifPointer) {
            ifd0.push_back({0x8769, LONG, 1, u32(exifOffset)});
            std::stable_sort(ifd0.begin(), ifd0.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
        }
        const uint32_t exifSize = exif.empty() && !withExifPointer ? 0 : uint32_t(2 + 12 * exif.size() + 4);
        uint32_t dataOffset = exifOffset + exifSize;
        std::string data;
        std::string out = (little_ ? std::string("II") : std::string("MM")) + u16(42) + u32(8);
        const auto directory = [&](const std::vector<Tag>& tags, std::vector<uint32_t>& entryOffsets) {
            out += u16(uint32_t(tags.size()));
            for (const Tag& t : tags) {
                entryOffsets.push_back(uint32_t(out.size()));
                out += u16(t.tag) + u16(t.type) + u32(t.count);
                if (t.data.size() <= 4) {
                    out += t.data + std::string(4 - t.data.size(), '\0');
                } else {
                    out += u32(dataOffset + uint32_t(data.size()));
                    data += t.data;
                }
            }
            out += u32(0);
        };
        directory(ifd0, ifd0Entries);
        if (exifSize > 0) directory(exif, exifEntries);
        return out + data;
    }

    uint32_t exifOffset = 0;
    std::vector<uint32_t> ifd0Entries, exifEntries;  // offsets of the written entries

private:
    bool little_;
};

void put32(std::string& block, size_t at, uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) block[at + size_t(i)] = char(little ? v >> (8 * i) : v >> (24 - 8 * i));
}

const std::string date = "2024:03:05 14:07:09";

struct BlockCase {
    std::string name;
    std::string block;
    bool plainExpected;  // whether the plain reader should answer by itself
};

std::vector<BlockCase> blockCases(bool little) {
    std::vector<BlockCase> cases;
    const auto add = [&](std::string name, std::string block, bool plainExpected) {
        cases.push_back({(little ? "II " : "MM ") + name, std::move(block), plainExpected});
    };
    const auto make = [&] { return BlockWriter(little); };
    for (uint16_t o = 1; o <= 8; ++o) {
        BlockWriter w = make();
        add("orientation " + std::to_string(o) + " with date",
            w.write({w.shortTag(0x0112, o), w.ascii(0x010F, "Camera maker")}, {w.ascii(0x9003, date + '\0')}), true);
        BlockWriter v = make();
        add("orientation " + std::to_string(o) + " without date", v.write({v.shortTag(0x0112, o)}, {}, false), true);
    }
    {
        BlockWriter w = make();
        add("no orientation, empty Exif IFD", w.write({w.ascii(0x010F, "Maker")}, {}), true);
        add("orientation 9", make().write({make().shortTag(0x0112, 9)}, {}), true);
        add("orientation 0", make().write({make().shortTag(0x0112, 0)}, {}), true);
    }
    for (const auto& [type, name] : {std::pair{LONG, "LONG"}, {SLONG, "SLONG"}, {SSHORT, "SSHORT"}}) {
        BlockWriter w = make();
        const std::string v = type == SSHORT ? w.u16(6) : w.u32(6);
        add(std::string("orientation as ") + name, w.write({{0x0112, type, 1, v}}, {w.ascii(0x9003, date + '\0')}), true);
    }
    {
        BlockWriter w = make();
        add("negative SSHORT orientation", w.write({{0x0112, SSHORT, 1, w.u16(0xFFFA)}}, {}), true);
        add("RATIONAL orientation", w.write({{0x0112, RATIONAL, 1, w.u32(6) + w.u32(1)}}, {}), false);
        BlockWriter d = make();
        add("duplicate orientation", d.write({d.shortTag(0x0112, 6), d.shortTag(0x0112, 3)}, {}), false);
        BlockWriter c = make();
        add("orientation with a count of 3", c.write({{0x0112, SHORT, 3, c.u16(6) + c.u16(1) + c.u16(1)}}, {}), false);
    }
    {
        // Date texts as Exiv2 shows them: up to the first NUL.
        BlockWriter w = make();
        add("date without its NUL", w.write({}, {w.ascii(0x9003, date)}), true);
        BlockWriter n = make();
        add("date with text after a NUL", n.write({}, {n.ascii(0x9003, date + '\0' + "tail")}), true);
        BlockWriter s = make();
        add("short date held in the entry", s.write({}, {s.ascii(0x9003, "ab")}), true);
        BlockWriter b = make();
        add("blank date", b.write({}, {b.ascii(0x9003, std::string(19, ' ') + '\0')}), true);
        BlockWriter u = make();
        add("date typed UNDEFINED", u.write({}, {{0x9003, UNDEFINED, 20, date + '\0'}}), false);
        BlockWriter z = make();
        add("date with a count of 0", z.write({}, {{0x9003, ASCII, 0, ""}}), false);
        BlockWriter l = make();
        add("very long date", l.write({}, {l.ascii(0x9003, std::string(200, '7'))}), false);
        BlockWriter d = make();
        add("duplicate date", d.write({}, {d.ascii(0x9003, date + '\0'), d.ascii(0x9003, "1999:01:01 00:00:00")}),
            false);
        BlockWriter i = make();
        add("DateTimeOriginal in IFD0 is not the Exif one", i.write({i.ascii(0x9003, date + '\0')}, {}, false), true);
    }
    {
        // Other directories and packets.
        BlockWriter w = make();
        add("GPS pointer after the Exif pointer",
            w.write({w.shortTag(0x0112, 6), {0x8825, LONG, 1, w.u32(8)}}, {w.ascii(0x9003, date + '\0')}), true);
        BlockWriter g = make();
        std::string gps = g.write({g.shortTag(0x0112, 6), {0x8765, LONG, 1, g.u32(0)}}, {g.ascii(0x9003, date + '\0')});
        // Renumber the pointer before the Exif one as GPS, so Exiv2 meets it first.
        const size_t at = g.ifd0Entries[1];
        gps.replace(at, 2, g.u16(0x8825));
        put32(gps, at + 8, g.exifOffset, little);
        add("GPS pointer met before the Exif pointer, at the same directory", gps, false);
        BlockWriter x = make();
        add("XMP packet in IFD0", x.write({{0x02BC, BYTE, 8, "<x:xmp/>"}}, {x.ascii(0x9003, date + '\0')}), false);
        BlockWriter m = make();
        // A Canon makernote is a bare directory; Exiv2 walks it, the plain reader skips it.
        std::string note = m.u16(1) + m.u16(0x0006) + m.u16(ASCII) + m.u32(4) + "EOS" + std::string(1, '\0') + m.u32(0);
        add("Canon makernote", m.write({m.ascii(0x010F, std::string("Canon") + '\0'), m.shortTag(0x0112, 8)},
                                       {m.ascii(0x9003, date + '\0'), {0x927C, UNDEFINED, uint32_t(note.size()), note}}),
            true);
    }
    {
        // Hostile structures.
        BlockWriter w = make();
        const std::string good = w.write({w.shortTag(0x0112, 6)}, {w.ascii(0x9003, date + '\0')});
        for (size_t cut : {size_t(4), size_t(9), size_t(20), size_t(w.exifOffset + 3), good.size() - 10, good.size() - 1})
            add("truncated to " + std::to_string(cut) + " bytes", good.substr(0, cut), false);

        std::string outside = good;
        put32(outside, w.ifd0Entries[1] + 8, uint32_t(good.size() + 100), little);
        add("Exif pointer outside the block", outside, false);
        std::string atEnd = good;
        put32(atEnd, w.ifd0Entries[1] + 8, uint32_t(good.size()), little);
        add("Exif pointer at the block's end", atEnd, false);
        std::string cycle = good;
        put32(cycle, w.ifd0Entries[1] + 8, 8, little);
        add("Exif pointer back to IFD0", cycle, false);
        std::string selfNext = good;
        put32(selfNext, w.exifOffset + 2 + 12, w.exifOffset, little);
        add("Exif IFD whose next pointer is itself", selfNext, true);
        std::string ifd0Next = good;
        put32(ifd0Next, 8 + 2 + 2 * 12, 8, little);
        add("IFD0 whose next pointer is itself", ifd0Next, true);
        std::string dateOutside = good;
        put32(dateOutside, w.exifEntries[0] + 8, 0xFFFFFFF0, little);
        add("date value outside the block", dateOutside, false);
        std::string dateZero = good;
        put32(dateZero, w.exifEntries[0] + 8, 0, little);
        add("date value at offset 0", dateZero, false);
        std::string hugeCount = good;
        put32(hugeCount, w.exifEntries[0] + 4, 0x7FFFFFFF, little);
        add("date with a huge count", hugeCount, false);
        std::string hugeOrientation = good;
        put32(hugeOrientation, w.ifd0Entries[0] + 4, 0x10000000, little);
        add("orientation with a huge count", hugeOrientation, false);
        std::string manyEntries = good;
        manyEntries.replace(8, 2, w.u16(300));
        add("IFD0 claiming 300 entries", manyEntries, false);
        std::string manyExif = good;
        manyExif.replace(w.exifOffset, 2, w.u16(0xFFFF));
        add("Exif IFD claiming 65535 entries", manyExif, false);
        std::string ifd0Outside = good;
        put32(ifd0Outside, 4, 0xFFFFFFFF, little);
        add("IFD0 outside the block", ifd0Outside, false);
        std::string badMagic = good;
        badMagic.replace(2, 2, w.u16(43));
        add("not 42 after the byte order", badMagic, false);
        std::string mixed = good;
        mixed[1] = little ? 'M' : 'I';
        add("mixed byte order marks", mixed, false);
    }
    return cases;
}

TEST(PlainExifTest, AgreesWithExiv2OnGeneratedBlocks) {
    image::initializeLibraries();
    for (bool little : {true, false}) {
        for (const BlockCase& c : blockCases(little)) {
            SCOPED_TRACE(c.name);
            const std::optional<ExifFacts> fast = plain(c.block);
            EXPECT_EQ(fast.has_value(), c.plainExpected);
            if (fast) {
                EXPECT_EQ(*fast, exiv2(c.block));
            }
            // Whichever reader answers, the module's answer is Exiv2's.
            EXPECT_EQ(readExifBlock(reinterpret_cast<const uint8_t*>(c.block.data()), c.block.size()), exiv2(c.block));
        }
    }
}

TEST(PlainExifTest, ReadsTheExpectedFacts) {
    // Guards the oracle itself: both readers agreeing on nothing would pass the table above.
    BlockWriter w(false);
    const std::string block = w.write({w.shortTag(0x0112, 6)}, {w.ascii(0x9003, date + '\0')});
    const ExifFacts expected{6, date};
    EXPECT_EQ(plain(block), expected);
    EXPECT_EQ(exiv2(block), expected);
}

// JPEG files --------------------------------------------------------------------------------

std::string segment(uint8_t marker, const std::string& body) {
    const size_t len = body.size() + 2;
    return std::string{'\xFF', char(marker), char(len >> 8), char(len & 0xFF)} + body;
}

// A small JPEG with `segments` inserted right after its SOI marker.
std::string jpegWith(const std::string& segments) {
    static const std::string bare = test::jpegBytes(test::quadrants(32, 16));
    return bare.substr(0, 2) + segments + bare.substr(2);
}

class PlainExifFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initializeLibraries(); }
    test::TempDir dir;

    // The module's properties, or the error code when it refuses the file.
    static std::variant<ImageProperties, int> fast(const std::filesystem::path& p) {
        try {
            return readProperties(p);
        } catch (const Error& e) {
            return e.code();
        }
    }
    // The same through Exiv2 alone.
    static std::variant<ImageProperties, int> reference(const std::filesystem::path& p) {
        try {
            const InputFile file(p);
            switch (sniff(file)) {
            case ImageFormat::jpeg: return jpegProperties(file, ExifDecoding::exiv2Only);
            case ImageFormat::png: return pngProperties(file, ExifDecoding::exiv2Only);
            default: return readProperties(p);
            }
        } catch (const Error& e) {
            return e.code();
        } catch (const std::exception&) {
            return corruptCode;
        }
    }
    static void expectSame(const std::filesystem::path& p) {
        const auto a = fast(p);
        const auto b = reference(p);
        ASSERT_EQ(a.index(), b.index()) << (a.index() == 1 ? "fast path refused" : "reference refused");
        if (a.index() == 1) {
            EXPECT_EQ(std::get<1>(a), std::get<1>(b));
            return;
        }
        const ImageProperties& x = std::get<0>(a);
        const ImageProperties& y = std::get<0>(b);
        EXPECT_EQ(x.format, y.format);
        EXPECT_EQ(x.width, y.width);
        EXPECT_EQ(x.height, y.height);
        EXPECT_EQ(x.orientation, y.orientation);
        EXPECT_EQ(x.dateTimeOriginal, y.dateTimeOriginal);
    }
};

TEST_F(PlainExifFileTest, JpegSegmentsInAnyOrder) {
    BlockWriter le(true), be(false);
    const std::string exifLe = std::string("Exif\0\0", 6) + le.write({le.shortTag(0x0112, 6)}, {le.ascii(0x9003, date + '\0')});
    const std::string exifBe = std::string("Exif\0\0", 6) + be.write({be.shortTag(0x0112, 3)}, {be.ascii(0x9003, date + '\0')});
    const std::string jfif = segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    const std::string xmp = segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
    const std::string icc = segment(0xE2, "ICC_PROFILE" + std::string(1, '\0') + "\1\1" + std::string(600, 'p'));
    const std::string big = segment(0xED, "Photoshop 3.0" + std::string(40000, 'x'));  // past the read window
    struct Case {
        const char* name;
        std::string segments;
        int orientation;
        bool dated;
    } cases[] = {
        {"EXIF first, little-endian", segment(0xE1, exifLe), 6, true},
        {"EXIF first, big-endian", segment(0xE1, exifBe), 3, true},
        {"after JFIF, XMP and ICC", jfif + xmp + icc + segment(0xE1, exifBe), 3, true},
        {"after a 40 kB segment", jfif + big + segment(0xE1, exifLe), 6, true},
        {"second EXIF segment ignored", segment(0xE1, exifLe) + segment(0xE1, exifBe), 6, true},
        {"EXIF segment without a TIFF header", segment(0xE1, std::string("Exif\0\0", 6) + "garbage!"), 1, false},
        {"no EXIF", jfif + xmp, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = dir / "photo.jpg";
        test::writeBytes(p, jpegWith(c.segments));
        expectSame(p);
        const ImageProperties props = readProperties(p);
        EXPECT_EQ(props.width, 32);
        EXPECT_EQ(props.height, 16);
        EXPECT_EQ(props.orientation, c.orientation);
        EXPECT_EQ(props.dateTimeOriginal.has_value(), c.dated);
    }
}

TEST_F(PlainExifFileTest, JpegWithExifCutShortOrEndingEarly) {
    BlockWriter w(true);
    const std::string exif = std::string("Exif\0\0", 6) + w.write({w.shortTag(0x0112, 6)}, {w.ascii(0x9003, date + '\0')});
    const std::string whole = jpegWith(segment(0xE1, exif));
    // The segment claims more bytes than the file has, at several places of the block.
    for (size_t keep : {size_t(12), size_t(30), size_t(60), exif.size()}) {
        SCOPED_TRACE(keep);
        const auto p = dir / "cut.jpg";
        test::writeBytes(p, whole.substr(0, 2 + 4 + keep));
        expectSame(p);
    }
}

// Random damage ----------------------------------------------------------------------------

std::string richExifBlock() {
    BlockWriter w(false);
    std::string note = w.u16(1) + w.u16(0x0006) + w.u16(ASCII) + w.u32(4) + "EOS" + std::string(1, '\0') + w.u32(0);
    return std::string("Exif\0\0", 6) +
           w.write({w.ascii(0x010F, std::string("Canon") + '\0'), w.shortTag(0x0112, 6), {0x8825, LONG, 1, w.u32(8)}},
                   {w.ascii(0x9003, date + '\0'), w.ascii(0x9004, date + '\0'),
                    {0x927C, UNDEFINED, uint32_t(note.size()), note}});
}

TEST_F(PlainExifFileTest, RandomDamageMatchesTheReference) {
    struct Original {
        const char* name;
        std::string bytes;
        size_t headerBytes;  // where damage is done: the structures the properties come from
    };
    const std::string jpeg = jpegWith(segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) +
                                      segment(0xE1, richExifBlock()));
    const Original originals[] = {
        {"photo.jpg", jpeg, 400},
        {"image.png", test::pngBytes(test::quadrants(16, 8), false, {}, {5, date}), 200},
    };
    std::mt19937 random(20240305);
    test::StderrCapture stderrText;
    for (const Original& o : originals) {
        for (int round = 0; round < 400; ++round) {
            std::string bytes = o.bytes;
            const int flips = 1 + int(random() % 4);
            for (int i = 0; i < flips; ++i) {
                const size_t at = random() % std::min(o.headerBytes, bytes.size());
                bytes[at] = char(bytes[at] ^ char(1 << (random() % 8)));
            }
            const auto p = dir / o.name;
            test::writeBytes(p, bytes);
            SCOPED_TRACE(std::string(o.name) + " round " + std::to_string(round));
            expectSame(p);
            if (HasFailure()) return;
        }
    }
    EXPECT_EQ(stderrText.text(), "");
}

}  // namespace
}  // namespace kerravine::image::detail
