// Dispatch to the format adapters and the steps every decode shares: colour conversion to
// sRGB, alpha, the final resample and the orientation.
#include "platform/image/ImageSource.h"

#include "platform/image/AdapterErrors.h"
#include "platform/image/ColorTransform.h"
#include "platform/image/DecodeRequest.h"
#include "platform/image/ExifReader.h"
#include "platform/image/HeifDecoder.h"
#include "platform/image/InputFile.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/Orientation.h"
#include "platform/image/PngDecoder.h"
#include "platform/image/RawDecoder.h"
#include "platform/image/TiffDecoder.h"

#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <libheif/heif.h>
#include <tiffio.h>

#include <mutex>
#include <new>

namespace kerravine::image {

using namespace detail;

namespace {

void quietLcms(cmsContext, cmsUInt32Number, const char*) {}

void initializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        cmsSetLogErrorHandler(&quietLcms);
        heif_init(nullptr);
    });
}

bool hasTiffMagic(const InputFile& file) {
    const std::string head = file.read(0, 4);
    return head == std::string("II*\0", 4) || head == std::string("MM\0*", 4);
}

// Runs one adapter call; whatever a library throws becomes our error with the file's name.
template <typename Fn>
auto guarded(const std::filesystem::path& path, Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const ImageError&) {
        throw;
    } catch (const FileError&) {
        throw;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw ImageError(readCode, "There is not enough memory to open \"" + path.filename().string() + "\".");
    } catch (const std::exception& e) {
        throwCorrupt(path, e.what());
    } catch (...) {
        throwCorrupt(path, {});
    }
}

ImageProperties propertiesOf(const InputFile& file) {
    switch (sniff(file)) {
    case ImageFormat::jpeg: return jpegProperties(file);
    case ImageFormat::png: return pngProperties(file);
    case ImageFormat::tiff: return tiffProperties(file);
    case ImageFormat::heif: return heifProperties(file);
    case ImageFormat::raw:
        try {
            return rawProperties(file);
        } catch (const ImageError& e) {
            if (e.code() != unsupportedCode) throw;
            if (hasTiffMagic(file)) return tiffProperties(file);
            // Cameras newer than LibRaw: the photo is kept with its date and no pixel size.
            constexpr int64_t exifCap = int64_t(512) << 20;
            if (file.size() > exifCap) throw;
            const ExifFacts exif = readExifFile(file.readAll(exifCap));
            if (!exif.dateTimeOriginal) throw;
            ImageProperties p;
            p.format = ImageFormat::raw;
            p.dateTimeOriginal = exif.dateTimeOriginal;
            return p;
        }
    case ImageFormat::unknown: break;
    }
    throwUnsupported(file.path(), {});
}

Raster decode(const InputFile& file, const Request& request) {
    switch (sniff(file)) {
    case ImageFormat::jpeg: return jpegDecode(file, request);
    case ImageFormat::png: return pngDecode(file, request);
    case ImageFormat::tiff: return tiffDecode(file, request);
    case ImageFormat::heif: return heifDecode(file, request);
    case ImageFormat::raw:
        try {
            return rawDecode(file, request);
        } catch (const ImageError& e) {
            if (e.code() != unsupportedCode || !hasTiffMagic(file)) throw;
            return tiffDecode(file, request);
        }
    case ImageFormat::unknown: break;
    }
    throwUnsupported(file.path(), {});
}

void composite(QImage& image, uint8_t background) {
    for (int y = 0; y < image.height(); ++y) {
        uint8_t* p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * a + background * (255 - a) + 127) / 255);
            p[3] = 0xFF;
        }
    }
    image.reinterpretAsFormat(QImage::Format_RGB32);
}

QImage finish(Raster raster, const Request& request, Alpha alpha) {
    QImage image = std::move(raster.image);
    convertToSrgb(image, raster.icc);
    if (image.format() == QImage::Format_ARGB32) {
        switch (alpha) {
        case Alpha::keep: image.convertTo(QImage::Format_ARGB32_Premultiplied); break;
        case Alpha::overWhite: composite(image, 0xFF); break;
        case Alpha::overBlack: composite(image, 0x00); break;
        }
    }
    const QSize target = request.full() ? raster.nominal : targetSize(raster.nominal, request.maxPixelSize);
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    request.checkCancelled();
    image = orient(image, raster.orientation);
    if (image.isNull()) throw std::bad_alloc();
    return image;
}

QImage render(const std::filesystem::path& path, const Request& request, Alpha alpha) {
    initializeOnce();
    const InputFile file(path);
    return guarded(path, [&] { return finish(decode(file, request), request, alpha); });
}

}  // namespace

ImageFormat sniffFormat(const std::filesystem::path& path) {
    initializeOnce();
    const InputFile file(path);
    return sniff(file);
}

ImageProperties readProperties(const std::filesystem::path& path) {
    initializeOnce();
    const InputFile file(path);
    return guarded(path, [&] { return propertiesOf(file); });
}

QImage reducedUpright(const std::filesystem::path& path, int maxPixelSize, Alpha alpha, const DecodeLimits& limits,
                      EmbeddedPreview preview) {
    if (maxPixelSize <= 0) throw ImageError(readCode, "The requested image size must be positive.");
    return render(path, Request{maxPixelSize, limits, preview}, alpha);
}

QImage fullUpright(const std::filesystem::path& path, Alpha alpha, const DecodeLimits& limits,
                   std::stop_token cancel, const PixelAllocator& allocate) {
    checkCancelled(cancel);
    return render(path, Request{0, limits, EmbeddedPreview::never, std::move(cancel), &allocate}, alpha);
}

void initializeLibraries() {
    initializeOnce();
}

}  // namespace kerravine::image
