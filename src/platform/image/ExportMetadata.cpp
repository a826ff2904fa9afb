// The carried-over metadata read through Exiv2 and turned into TIFF entries at once, so the
// writer needs neither Exiv2 nor a second pass over the finished file.
#include "platform/image/ExportMetadata.h"

#include "platform/image/ImageSource.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>

namespace kerravine::image {

namespace {

// Descriptive IFD0 tags; everything else there describes the source's own image structure.
constexpr std::array kImageTags{"ImageDescription", "Make", "Model", "Software", "DateTime",
                                "Artist", "HostComputer", "Copyright", "DocumentName"};

// The part of ExportMetadata that a tag goes to; none drops it.
enum class Place { none, image, exif, gps };

Place placeOf(const Exiv2::Exifdatum& d) {
    const std::string group = d.groupName();
    if (group == "GPSInfo") return Place::gps;
    if (group == "Photo")
        return d.tagName() != "MakerNote" && d.tagName() != "InteroperabilityTag" ? Place::exif : Place::none;
    if (group == "Image" && std::find(kImageTags.begin(), kImageTags.end(), d.tagName()) != kImageTags.end())
        return Place::image;
    // Tags of other groups, such as the thumbnail directory, end up here, as do IFD0 tags outside
    // the list.
    return Place::none;
}

// Exiv2's own value types (text, date, comment) are stored as the TIFF types they came from.
uint16_t tiffTypeOf(Exiv2::TypeId type) {
    // Exiv2 numbers these types as TIFF does, from 1 (byte) to 13 (IFD), so the id can be written
    // unchanged.
    if (type >= Exiv2::unsignedByte && type <= Exiv2::tiffIfd) return uint16_t(type);
    switch (type) {
    case Exiv2::string:
    case Exiv2::date:
    case Exiv2::time: return Exiv2::asciiString;
    default: return Exiv2::undefined;
    }
}

std::optional<TiffEntry> entryOf(const Exiv2::Exifdatum& d) {
    TiffEntry e;
    e.tag = d.tag();
    e.type = tiffTypeOf(d.typeId());
    const long size = d.size();
    // The unit belongs to the type being written, not to Exiv2's own: a date becomes ASCII and is
    // counted in single bytes.
    const long unit = Exiv2::TypeInfo::typeSize(Exiv2::TypeId(e.type));
    if (size <= 0 || unit <= 0) return std::nullopt;
    e.bytes.resize(size_t(size));
    // The buffer is sized first because copy writes straight into it; the second resize keeps just
    // the bytes it reports as written.
    e.bytes.resize(size_t(d.copy(reinterpret_cast<Exiv2::byte*>(e.bytes.data()), Exiv2::littleEndian)));
    e.count = uint32_t(e.bytes.size() / size_t(unit));
    if (e.count == 0) return std::nullopt;
    // Drops a trailing partial value so that count and bytes agree: 10 bytes of 8-byte rationals
    // become a count of 1 and 8 bytes.
    e.bytes.resize(size_t(e.count) * size_t(unit));
    return e;
}

// Sorted by tag, the first of repeated tags kept.
void addEntry(std::vector<TiffEntry>& entries, TiffEntry e) {
    const auto at = std::lower_bound(entries.begin(), entries.end(), e.tag,
                                     [](const TiffEntry& a, uint16_t tag) { return a.tag < tag; });
    if (at == entries.end() || at->tag != e.tag) entries.insert(at, std::move(e));
}

// Unlike addEntry, the new entry replaces one with the same tag. The list must already be sorted
// by tag, and it stays so.
void setEntry(std::vector<TiffEntry>& entries, TiffEntry e) {
    const auto at = std::lower_bound(entries.begin(), entries.end(), e.tag,
                                     [](const TiffEntry& a, uint16_t tag) { return a.tag < tag; });
    if (at != entries.end() && at->tag == e.tag)
        *at = std::move(e);
    else
        entries.insert(at, std::move(e));
}

// The low byte comes first: 640 (0x280) in 4 bytes gives 80 02 00 00. The byte count must be from
// 0 to 4, since a larger one would shift a 32-bit value too far.
std::string littleEndian(uint32_t v, int bytes) {
    std::string s(size_t(bytes), '\0');
    for (int i = 0; i < bytes; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

ExportMetadata carried(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp) {
    ExportMetadata out;
    for (const Exiv2::Exifdatum& d : exif) {
        const Place place = placeOf(d);
        if (place == Place::none) continue;
        if (place == Place::image) {
            std::string text = d.toString();
            // Cuts at the first NUL, so the terminator and whatever follows it are not carried.
            text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
            const uint16_t tag = d.tag();
            // The first of repeated tags wins here too, as in addEntry.
            if (std::none_of(out.imageTexts.begin(), out.imageTexts.end(), [&](const auto& t) { return t.first == tag; }))
                out.imageTexts.emplace_back(tag, std::move(text));
            continue;
        }
        if (std::optional<TiffEntry> e = entryOf(d)) addEntry(place == Place::exif ? out.exif : out.gps, std::move(*e));
    }
    // Tags are unique by now, so ordering the pairs orders them by tag.
    std::sort(out.imageTexts.begin(), out.imageTexts.end());
    if (!iptc.empty()) {
        const Exiv2::DataBuf block = Exiv2::IptcParser::encode(iptc);
        if (block.size_ > 0) out.iptc.assign(reinterpret_cast<const char*>(block.pData_), size_t(block.size_));
    }
    // The filtered properties go into a set of their own because the encoder serialises a whole
    // XmpData.
    Exiv2::XmpData aux;
    for (const Exiv2::Xmpdatum& d : xmp)
        if (d.groupName() == "aux") aux.add(d);
    // A result above 1 discards whatever was put into the packet, and the other metadata is still
    // returned.
    if (!aux.empty() && Exiv2::XmpParser::encode(out.xmp, aux) > 1) out.xmp.clear();
    return out;
}

}  // namespace

void ExportMetadata::setPixelSize(int width, int height) {
    // Without this check an image that carried no Exif would gain a directory of just these three
    // tags.
    if (exif.empty()) return;
    // All three go through setEntry because the source may have brought its own values, which
    // describe the source picture and not the one being written.
    setEntry(exif, {0xA001, Exiv2::unsignedShort, 1, littleEndian(1, 2)});  // ColorSpace: sRGB
    setEntry(exif, {0xA002, Exiv2::unsignedLong, 1, littleEndian(uint32_t(width), 4)});
    setEntry(exif, {0xA003, Exiv2::unsignedLong, 1, littleEndian(uint32_t(height), 4)});
}

std::optional<ExportMetadata> readExportMetadata(const std::filesystem::path& path) {
    initializeLibraries();
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        // Opening only identifies the format; the three metadata sets are filled by this call.
        image->readMetadata();
        return carried(image->exifData(), image->iptcData(), image->xmpData());
    } catch (const Exiv2::AnyError& e) {
        // An unknown format carries nothing over.
        if (e.code() == Exiv2::kerFileContainsUnknownImageType || e.code() == Exiv2::kerNotAnImage)
            return ExportMetadata{};
        // Exiv2 errors other than an unrecognised format count as unreadable. This handler has to
        // precede the std::exception one, which would also catch them and lose the distinction.
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kerravine::image
