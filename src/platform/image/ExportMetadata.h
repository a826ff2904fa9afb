// ExportMetadata: the part of a photo's metadata that travels into an image made from it, as
// ready-to-write TIFF pieces (little-endian), so the file is written in one pass.
//
//   std::optional<ExportMetadata> m = readExportMetadata(source);   // nullopt: unreadable
//   m->setPixelSize(width, height);
//   Rgba16TiffWriter writer(fd, path, width, height, *m);          // see TiffWriter.h
//
// Carried: the Exif photo tags (not the maker note or the interoperability pointer), the GPS
// tags, the descriptive IFD0 texts (description, make, model, software, date, artist, host,
// copyright, document name), IPTC, and the auxiliary ("aux") XMP properties. Never structure,
// thumbnail or DNG tags.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kerravine::image {

// One directory entry: TIFF field type and count, and the value's bytes in little-endian order.
struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::string bytes;

    bool operator==(const TiffEntry&) const = default;
};

struct ExportMetadata {
    std::vector<std::pair<uint16_t, std::string>> imageTexts;  // IFD0 ASCII tags, by tag
    std::vector<TiffEntry> exif;                               // Exif IFD, by tag
    std::vector<TiffEntry> gps;                                // GPS IFD, by tag
    std::string iptc;                                          // IPTC-IIM datasets
    std::string xmp;                                           // an XMP packet

    bool empty() const { return imageTexts.empty() && exif.empty() && gps.empty() && iptc.empty() && xmp.empty(); }

    // An image that has Exif gets its pixel size and the sRGB colour space there.
    void setPixelSize(int width, int height);
};

// What `path` carries over: empty when Exiv2 does not know the format, nullopt when the file
// cannot be read or its metadata cannot be parsed.
std::optional<ExportMetadata> readExportMetadata(const std::filesystem::path& path);

}  // namespace kerravine::image
