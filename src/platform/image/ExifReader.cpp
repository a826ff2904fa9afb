// Orientation and capture time from EXIF blocks, through Exiv2. A broken EXIF block never
// makes an image unreadable: it only loses these two facts.
#include "platform/image/ImageInternal.h"

#include <exiv2/exiv2.hpp>

#include <climits>

namespace kerravine::image::detail {

static ExifFacts factsOf(const Exiv2::ExifData& exif) {
    ExifFacts facts;
    const auto o = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (o != exif.end() && o->count() > 0) {
        const long v = o->toLong();
        if (v >= 1 && v <= 8) facts.orientation = int(v);
    }
    const auto d = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
    if (d != exif.end() && d->typeId() == Exiv2::asciiString) {
        std::string text = d->toString();
        while (!text.empty() && text.back() == '\0') text.pop_back();
        facts.dateTimeOriginal = std::move(text);
    }
    return facts;
}

ExifFacts readExifBlock(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 8 || size > UINT32_MAX) return {};
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, data, uint32_t(size));
        return factsOf(exif);
    } catch (...) {
        return {};
    }
}

ExifFacts readExifFile(const std::string& bytes) {
    if (bytes.size() > size_t(LONG_MAX)) return {};
    try {
        auto img = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()), long(bytes.size()));
        if (img.get() == nullptr) return {};
        img->readMetadata();
        return factsOf(img->exifData());
    } catch (...) {
        return {};
    }
}

}  // namespace kerravine::image::detail
