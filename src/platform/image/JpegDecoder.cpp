// JPEG through the TurboJPEG API (never libjpeg's classic API, whose default error handler
// calls exit()). Reduced renditions use DCT-domain scaling by 1/2, 1/4 or 1/8.
#include "platform/image/JpegDecoder.h"

#include "platform/image/AdapterErrors.h"
#include "platform/image/DecodeMemory.h"
#include "platform/image/JpegWarnings.h"
#include "platform/image/Orientation.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace kerravine::image::detail {

namespace {

// Reads from a buffer with the InputFile interface the marker walker needs.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    bool readExact(int64_t offset, void* out, size_t n) const {
        if (offset < 0 || size_t(offset) > size || n > size - size_t(offset)) return false;
        std::memcpy(out, data + offset, n);
        return true;
    }
};

struct JpegHeader {
    bool hasFrame = false;
    bool progressive = false;
    int width = 0;
    int height = 0;
    // TIFF-structured payload of the first Exif APP1 segment: where it lies, and its bytes
    // when they were asked for.
    int64_t exifOffset = -1;
    size_t exifSize = 0;
    std::string exif;
    QByteArray icc;
};

bool isFrameMarker(int m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// An APP1 segment holding EXIF, whole inside the file.
template <typename Reader>
bool isExifSegment(Reader& in, int64_t body, size_t bodySize) {
    char id[6];
    char last = 0;
    return in.readExact(body, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0 &&
           in.readExact(body + int64_t(bodySize) - 1, &last, 1);
}

// Walks the marker segments up to the first scan. `wantIcc` also gathers APP2 profile chunks;
// `loadExif` reads the EXIF payload, which is otherwise only located.
template <typename Reader>
JpegHeader readHeader(Reader& in, bool wantIcc, bool loadExif) {
    JpegHeader header;
    std::map<int, std::string> iccChunks;
    int iccCount = 0;
    int64_t pos = 2;
    for (int guard = 0; guard < 10000; ++guard) {
        uint8_t mark[2];
        if (!in.readExact(pos, mark, 2)) break;
        if (mark[0] != 0xFF) break;
        const int m = mark[1];
        if (m == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (m == 0xDA || m == 0xD9) break;
        uint8_t len[2];
        if (!in.readExact(pos + 2, len, 2)) break;
        const int length = len[0] << 8 | len[1];
        if (length < 2) break;
        const int64_t body = pos + 4;
        const size_t bodySize = size_t(length - 2);
        if (isFrameMarker(m)) {
            uint8_t sof[5];
            if (bodySize < 5 || !in.readExact(body, sof, 5)) break;
            header.hasFrame = true;
            header.progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
            header.height = sof[1] << 8 | sof[2];
            header.width = sof[3] << 8 | sof[4];
        } else if (m == 0xE1 && header.exifOffset < 0 && bodySize > 6 && isExifSegment(in, body, bodySize)) {
            header.exifOffset = body + 6;
            header.exifSize = bodySize - 6;
            if (loadExif) {
                header.exif.resize(header.exifSize);
                if (!in.readExact(header.exifOffset, header.exif.data(), header.exifSize)) header.exif.clear();
            }
        } else if (m == 0xE2 && wantIcc && bodySize > 14) {
            std::string seg(bodySize, '\0');
            if (in.readExact(body, seg.data(), bodySize) && seg.compare(0, 12, std::string("ICC_PROFILE\0", 12)) == 0) {
                iccCount = uint8_t(seg[13]);
                iccChunks[uint8_t(seg[12])] = seg.substr(14);
            }
        }
        if (header.hasFrame && !wantIcc && header.exifOffset >= 0) break;
        pos = body + int64_t(bodySize);
    }
    if (iccCount > 0 && int(iccChunks.size()) == iccCount && iccChunks.begin()->first == 1 &&
        iccChunks.rbegin()->first == iccCount) {
        for (const auto& [seq, chunk] : iccChunks) header.icc.append(chunk.data(), qsizetype(chunk.size()));
    }
    return header;
}

struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor() {
        if (handle != nullptr) tjDestroy(handle);
    }
};

Decompressor& threadDecompressor() {
    thread_local Decompressor d;
    return d;
}

tjhandle threadHandle() {
    Decompressor& d = threadDecompressor();
    if (d.handle == nullptr) throw std::bad_alloc();
    return d.handle;
}

// A handle that failed mid-decode can keep failing on the next, good file: start afresh.
void discardThreadHandle() {
    Decompressor& d = threadDecompressor();
    if (d.handle != nullptr) tjDestroy(d.handle);
    d.handle = tjInitDecompress();
}

[[noreturn]] void throwCorruptAndReset(const std::filesystem::path& name, const std::string& detail) {
    discardThreadHandle();
    throwCorrupt(name, detail);
}

// The smallest of 1/8, 1/4, 1/2, 1 that still covers the target.
tjscalingfactor scaleFor(int width, int height, QSize target) {
    for (int denom : {8, 4, 2}) {
        const tjscalingfactor f{1, denom};
        if (TJSCALED(width, f) >= target.width() && TJSCALED(height, f) >= target.height()) return f;
    }
    return {1, 1};
}

// Adobe CMYK JPEGs store inverted ink values, so 255 means no ink.
QImage cmykToRgb(const std::vector<uint8_t>& cmyk, int width, int height) {
    QImage out(width, height, QImage::Format_RGB32);
    if (out.isNull()) throw std::bad_alloc();
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = cmyk.data() + size_t(y) * size_t(width) * 4;
        auto* d = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < width; ++x, s += 4) {
            const unsigned k = s[3];
            d[x] = 0xFF000000u | (s[0] * k / 255) << 16 | (s[1] * k / 255) << 8 | (s[2] * k / 255);
        }
    }
    return out;
}

}  // namespace

ImageProperties jpegProperties(const InputFile& file, ExifDecoding decoding) {
    HeaderReader in(file);
    const JpegHeader header = readHeader(in, false, false);
    if (!header.hasFrame) throwCorrupt(file.path(), "no JPEG frame header");
    ImageProperties p;
    p.format = ImageFormat::jpeg;
    p.width = header.width;
    p.height = header.height;
    const ExifFacts exif = header.exifOffset < 0 ? ExifFacts{}
                                                 : readExifRange(in, header.exifOffset, header.exifSize, decoding);
    if (exif.orientation != 0) p.orientation = exif.orientation;
    p.dateTimeOriginal = exif.dateTimeOriginal;
    return p;
}

Raster jpegDecodeMemory(const std::filesystem::path& name, const uint8_t* data, size_t size, const Request& request) {
    if (size > 0xFFFFFFFFu) throwTooLarge(name, 0, 0);
    tjhandle tj = threadHandle();
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    auto* bytes = const_cast<unsigned char*>(data);
    const auto length = static_cast<unsigned long>(size);
    // A warning while reading the header (stray bytes between segments) still leaves a usable size.
    if (tjDecompressHeader3(tj, bytes, length, &width, &height, &subsamp, &colorspace) != 0 &&
        (tjGetErrorCode(tj) == TJERR_FATAL || width <= 0 || height <= 0))
        throwCorruptAndReset(name, tjGetErrorStr2(tj));
    checkLimits(name, width, height, request.limits);
    const QSize target = request.full() ? QSize(width, height) : targetSize({width, height}, request.maxPixelSize);
    const tjscalingfactor f = request.full() ? tjscalingfactor{1, 1} : scaleFor(width, height, target);
    const int w = TJSCALED(width, f), h = TJSCALED(height, f);
    checkLimits(name, w, h, request.limits);

    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // A progressive file keeps every coefficient of the full-size image, whatever the scale:
    // two bytes a sample, at most one sample of each component a pixel.
    MemoryReader frame{data, size};
    const int components = cmyk ? 4 : subsamp == TJSAMP_GRAY ? 1 : 3;
    const DecodeMemory::Reservation coefficients =
        readHeader(frame, false, false).progressive
            ? DecodeMemory::reserve(name, int64_t(width) * height * 2 * components, request)
            : DecodeMemory::Reservation{};
    QImage image;
    std::vector<uint8_t> cmykPixels;
    int rc = 0;
    // A progressive file with hundreds of scans is a decompression bomb, not a photo.
    constexpr int flags = TJFLAG_LIMITSCANS;
    request.checkCancelled();
    if (cmyk) {
        cmykPixels.resize(size_t(w) * size_t(h) * 4);
        rc = tjDecompress2(tj, bytes, length, cmykPixels.data(), w, w * 4, h, TJPF_CMYK, flags);
    } else {
        image = request.newImage(w, h, QImage::Format_RGB32);
        if (image.isNull()) throw std::bad_alloc();
        rc = tjDecompress2(tj, bytes, length, image.bits(), w, int(image.bytesPerLine()), h, TJPF_BGRX, flags);
    }
    request.checkCancelled();
    if (rc != 0) {
        if (tjGetErrorCode(tj) == TJERR_FATAL) throwCorruptAndReset(name, tjGetErrorStr2(tj));
        // Warnings such as extraneous bytes before a marker are common in camera files and
        // harmless; running out of data is not: the lower part of the picture is missing.
        if (jpegDataRunsOut(data, size)) throwCorruptAndReset(name, "the picture data ends early");
    }
    if (cmyk) image = cmykToRgb(cmykPixels, w, h);

    MemoryReader memory{data, size};
    const JpegHeader header = readHeader(memory, true, true);
    const ExifFacts exif = readExifBlock(reinterpret_cast<const uint8_t*>(header.exif.data()), header.exif.size());
    Raster r;
    r.nominal = QSize(width, height);
    if (!cmyk) r.icc = header.icc;
    r.orientation = exif.orientation != 0 ? exif.orientation : 1;
    if (request.full() && !cmyk && r.orientation >= 2 && r.orientation <= 8) {
        // Turned here, in parallel and into the caller's memory, rather than by one thread
        // into fresh memory at the end.
        request.checkCancelled();
        const bool swap = r.orientation >= 5;
        QImage upright = request.newImage(swap ? h : w, swap ? w : h, QImage::Format_RGB32);
        if (upright.isNull()) throw std::bad_alloc();
        orientInto(image, upright, r.orientation);
        image = std::move(upright);
        if (swap) r.nominal.transpose();
        r.orientation = 1;
    }
    r.image = std::move(image);
    return r;
}

Raster jpegDecode(const InputFile& file, const Request& request) {
    const std::string bytes = file.readAll(request.limits.maxBytes);
    return jpegDecodeMemory(file.path(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), request);
}

}  // namespace kerravine::image::detail
