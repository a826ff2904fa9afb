#include "platform/image/ImageFixtures.h"

#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace kerravine::test {

const QColor quadrantColors[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 255)};

QImage quadrants(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixelColor(x, y, quadrantColors[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)]);
    return img;
}

namespace {

uint32_t pngCrc(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

}  // namespace

std::string pngChunk(const std::string& type, const std::string& body) {
    return be32(uint32_t(body.size())) + type + body + be32(pngCrc(type + body));
}

std::string pngByHand(uint32_t width, uint32_t height, const std::string& data, bool interlaced, int colorType, bool end) {
    const std::string ihdr = be32(width) + be32(height) + char(8) + char(colorType) + char(0) + char(0) + char(interlaced ? 1 : 0);
    return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", data) +
           (end ? pngChunk("IEND", "") : std::string());
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

static std::string exifBlob(const ExifTags& tags) {
    Exiv2::ExifData exif;
    if (tags.orientation != 0) exif["Exif.Image.Orientation"] = uint16_t(tags.orientation);
    if (!tags.dateTimeOriginal.empty()) exif["Exif.Photo.DateTimeOriginal"] = tags.dateTimeOriginal;
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return std::string(blob.begin(), blob.end());
}

std::string jpegBytes(const QImage& image, const ExifTags& exif, int quality, const std::string& icc) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj, rgb.constBits(), rgb.width(), int(rgb.bytesPerLine()), rgb.height(), TJPF_BGRX, &out, &size,
                    TJSAMP_444, quality, 0) != 0)
        throw std::runtime_error(tjGetErrorStr2(tj));
    std::string jpeg(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    std::string segments;
    const auto segment = [&](char marker, const std::string& body) {
        const size_t len = body.size() + 2;
        segments += '\xFF';
        segments += marker;
        segments += char(len >> 8);
        segments += char(len & 0xFF);
        segments += body;
    };
    if (exif.orientation != 0 || !exif.dateTimeOriginal.empty())
        segment('\xE1', std::string("Exif\0\0", 6) + exifBlob(exif));
    if (!icc.empty()) segment('\xE2', std::string("ICC_PROFILE\0\x01\x01", 14) + icc);
    return jpeg.insert(2, segments);
}

static void pngWrite(png_structp png, png_bytep data, size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
static void pngFlush(png_structp) {}

std::string pngBytes(const QImage& image, bool interlaced, const std::string& icc, const ExifTags& exif) {
    const bool alpha = image.hasAlphaChannel();
    const QImage src = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(size_t(src.height()));
    for (int y = 0; y < src.height(); ++y) rows[size_t(y)] = const_cast<png_bytep>(src.constScanLine(y));
    const std::string blob = exif.orientation != 0 ? exifBlob(exif) : std::string();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png write failed");
    }
    png_set_write_fn(png, &out, &pngWrite, &pngFlush);
    png_set_IHDR(png, info, png_uint_32(src.width()), png_uint_32(src.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!icc.empty())
        png_set_iCCP(png, info, "test", 0, reinterpret_cast<png_const_bytep>(icc.data()), png_uint_32(icc.size()));
    if (!blob.empty()) png_set_eXIf_1(png, info, png_uint_32(blob.size()), reinterpret_cast<png_bytep>(const_cast<char*>(blob.data())));
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void writeTiff(const std::filesystem::path& path, const QImage& image, int bits, int orientation) {
    const bool alpha = image.hasAlphaChannel();
    const QImage src = image.convertToFormat(QImage::Format_RGBA8888);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) throw std::runtime_error("TIFFOpen");
    const int spp = alpha ? 4 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(src.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(src.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(7));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(orientation));
    if (alpha) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    std::vector<uint16_t> row16(size_t(src.width()) * spp);
    std::vector<uint8_t> row8(size_t(src.width()) * spp);
    for (int y = 0; y < src.height(); ++y) {
        const uint8_t* s = src.constScanLine(y);
        for (int x = 0; x < src.width(); ++x)
            for (int c = 0; c < spp; ++c) {
                row8[size_t(x) * spp + c] = s[4 * x + c];
                row16[size_t(x) * spp + c] = uint16_t(s[4 * x + c] * 257);
            }
        void* data = bits == 16 ? static_cast<void*>(row16.data()) : static_cast<void*>(row8.data());
        if (TIFFWriteScanline(tif, data, uint32_t(y), 0) < 0) throw std::runtime_error("TIFFWriteScanline");
    }
    TIFFClose(tif);
}

void writeDng(const std::filesystem::path& path, int width, int height, int orientation, float defaultScaleX) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) throw std::runtime_error("TIFFOpen");
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(0));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_CFA));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(orientation));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_MAKE, "Kerravine");
    TIFFSetField(tif, TIFFTAG_MODEL, "Test");
    const uint16_t dim[2] = {2, 2};
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dim);
    const uint8_t pattern[4] = {0, 1, 1, 2};  // RGGB
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    const uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Kerravine Test");
    const float matrix[9] = {1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 1.0f};
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
    const float neutral[3] = {0.5f, 1.0f, 0.7f};
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21));
    const uint32_t white = 4095;
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
    if (defaultScaleX != 1.0f) {
        const float scale[2] = {defaultScaleX, 1.0f};
        TIFFSetField(tif, TIFFTAG_DEFAULTSCALE, scale);
    }
    std::vector<uint16_t> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        // Bright in the top-left quadrant, dark elsewhere, so orientation can be checked.
        for (int x = 0; x < width; ++x) row[size_t(x)] = (x < width / 2 && y < height / 2) ? 3500 : 200;
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) throw std::runtime_error("TIFFWriteScanline");
    }
    TIFFClose(tif);
}

bool writeHeic(const std::filesystem::path& path, const QImage& image, int orientation, int exifOrientation) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return false;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(ctx);
        return false;
    }
    heif_encoder_set_logging_level(encoder, 0);
    heif_encoder_set_lossy_quality(encoder, 95);
    const QImage src = image.convertToFormat(QImage::Format_RGB888);
    heif_image* img = nullptr;
    heif_image_create(src.width(), src.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
    heif_image_add_plane(img, heif_channel_interleaved, src.width(), src.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < src.height(); ++y) std::memcpy(plane + y * stride, src.constScanLine(y), size_t(src.width()) * 3);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = heif_orientation(orientation);
    heif_image_handle* handle = nullptr;
    bool ok = heif_context_encode_image(ctx, img, encoder, options, &handle).code == heif_error_Ok;
    if (ok && exifOrientation != 0) {
        const std::string blob = exifBlob({exifOrientation, ""});
        ok = heif_context_add_exif_metadata(ctx, handle, blob.data(), int(blob.size())).code == heif_error_Ok;
    }
    ok = ok && heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
    heif_encoding_options_free(options);
    if (handle) heif_image_handle_release(handle);
    heif_image_release(img);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return ok;
}

std::string swappedPrimariesProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.30, 0.60, 1.0}, {0.64, 0.33, 1.0}, {0.15, 0.06, 1.0}};
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

StderrCapture::StderrCapture() {
    char name[] = "/tmp/kerravine-stderr-XXXXXX";
    const int fd = mkstemp(name);
    file_ = name;
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::filesystem::remove(file_);
}

std::string StderrCapture::text() {
    std::fflush(stderr);
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace kerravine::test
