// Orientation and capture time from EXIF blocks, through Exiv2. A broken EXIF block never
// makes an image unreadable: it only loses these two facts.
#include "platform/image/ExifReader.h"

#include "platform/image/InputFile.h"
#include "platform/image/PlainExif.h"

#include <exiv2/exiv2.hpp>

#include <climits>
#include <cstring>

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

static ExifFacts exiv2Block(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 8 || size > UINT32_MAX) return {};
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, data, uint32_t(size));
        return factsOf(exif);
    } catch (...) {
        return {};
    }
}

namespace {

class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}
    uint32_t size() const override { return size_; }
    bool read(uint32_t offset, void* out, size_t n) const override {
        if (offset > size_ || n > size_ - offset) return false;
        std::memcpy(out, data_ + offset, n);
        return true;
    }

private:
    const uint8_t* data_;
    uint32_t size_;
};

class FileRangeSource : public ByteSource {
public:
    FileRangeSource(HeaderReader& in, int64_t start, uint32_t size) : in_(in), start_(start), size_(size) {}
    uint32_t size() const override { return size_; }
    bool read(uint32_t offset, void* out, size_t n) const override {
        if (offset > size_ || n > size_ - offset) return false;
        return in_.readExact(start_ + offset, out, n);
    }

private:
    HeaderReader& in_;
    int64_t start_;
    uint32_t size_;
};

}  // namespace

ExifFacts readExifBlock(const uint8_t* data, size_t size, ExifDecoding decoding) {
    if (data == nullptr || size < 8 || size > UINT32_MAX) return {};
    if (decoding == ExifDecoding::plainFirst) {
        if (const auto facts = readPlainExif(MemorySource(data, uint32_t(size)))) return *facts;
    }
    return exiv2Block(data, size);
}

ExifFacts readExifRange(HeaderReader& in, int64_t offset, size_t size, ExifDecoding decoding) {
    if (size < 8 || size > UINT32_MAX) return {};
    if (decoding == ExifDecoding::plainFirst) {
        if (const auto facts = readPlainExif(FileRangeSource(in, offset, uint32_t(size)))) return *facts;
    }
    std::string block(size, '\0');
    if (!in.readExact(offset, block.data(), size)) return {};
    return exiv2Block(reinterpret_cast<const uint8_t*>(block.data()), block.size());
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
