// TIFF through libtiff, read in bands of strips through TIFFRGBAImage. libtiff's messages
// go to a per-file handler; the global handlers are silenced in initializeLibraries().
#include "platform/image/TiffDecoder.h"

#include "platform/image/AdapterErrors.h"
#include "platform/image/BoxReducer.h"
#include "platform/image/DecodeMemory.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace kerravine::image::detail {

namespace {

struct TiffIo : FileCursor {
    using FileCursor::FileCursor;
    char message[256] = {};
};

tsize_t readProc(thandle_t h, tdata_t buf, tsize_t n) {
    const std::optional<size_t> got = static_cast<TiffIo*>(h)->read(buf, size_t(n));
    return got ? tsize_t(*got) : -1;
}

tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return -1; }

toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* io = static_cast<TiffIo*>(h);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = io->pos;
    if (whence == SEEK_END) base = io->size;
    const int64_t next = base + int64_t(off);
    if (next < 0) return toff_t(-1);
    io->pos = next;
    return toff_t(next);
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return toff_t(static_cast<TiffIo*>(h)->size); }
int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapProc(thandle_t, tdata_t, toff_t) {}

int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* io = static_cast<TiffIo*>(user);
    if (io->message[0] == '\0') {
        char text[200];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(io->message, sizeof io->message, "%s%s%s", module ? module : "", module ? ": " : "", text);
    }
    return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

class TiffFile {
public:
    TiffFile(const InputFile& file, int64_t maxAlloc) : file_(file), io_(file) {
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        if (opts == nullptr) throw std::bad_alloc();
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(maxAlloc));
        TIFFOpenOptionsSetErrorHandlerExtR(opts, &onError, &io_);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, &onWarning, &io_);
        tif_ = TIFFClientOpenExt("image", "rm", &io_, &readProc, &writeProc, &seekProc, &closeProc, &sizeProc,
                                 &mapProc, &unmapProc, opts);
        TIFFOpenOptionsFree(opts);
        if (tif_ == nullptr) fail("not a readable TIFF");
    }
    ~TiffFile() {
        if (tif_ != nullptr) TIFFClose(tif_);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* get() const { return tif_; }
    [[noreturn]] void fail(const char* fallback) {
        if (io_.readErrno != 0) throwReadError(file_.path(), io_.readErrno);
        throwCorrupt(file_.path(), io_.message[0] != '\0' ? io_.message : fallback);
    }

    int orientation() const {
        uint16_t o = 1;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &o);
        return o >= 1 && o <= 8 ? o : 1;
    }

private:
    const InputFile& file_;
    TiffIo io_;
    TIFF* tif_ = nullptr;
};

constexpr int64_t propertiesAlloc = int64_t(64) << 20;

}  // namespace

ImageProperties tiffProperties(const InputFile& file) {
    TiffFile tiff(file, propertiesAlloc);
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    ImageProperties p;
    p.format = ImageFormat::tiff;
    p.width = width;
    p.height = height;
    p.orientation = tiff.orientation();
    toff_t exifOffset = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_EXIFIFD, &exifOffset) && exifOffset != 0 &&
        TIFFReadEXIFDirectory(tiff.get(), exifOffset)) {
        const char* date = nullptr;
        if (TIFFGetField(tiff.get(), EXIFTAG_DATETIMEORIGINAL, &date) && date != nullptr) p.dateTimeOriginal = date;
    }
    return p;
}

Raster tiffDecode(const InputFile& file, const Request& request) {
    TiffFile tiff(file, std::min<int64_t>(request.limits.maxBytes, int64_t(1) << 30));
    TIFF* tif = tiff.get();
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) throwUnsupported(file.path(), message);
    uint32_t w32 = 0, h32 = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w32);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h32);
    checkLimits(file.path(), w32, h32, request.limits);
    const int width = int(w32), height = int(h32);
    const QSize nominal(width, height);
    const QSize target = request.full() ? nominal : targetSize(nominal, request.maxPixelSize);

    TIFFRGBAImage img{};
    if (!TIFFRGBAImageBegin(&img, tif, 0, message)) throwUnsupported(file.path(), message);
    // Asking for the file's own orientation keeps libtiff from flipping: we orient later.
    img.req_orientation = uint16_t(tiff.orientation());
    const bool hasAlpha = img.alpha != 0;

    uint32_t rowsPerBand = 0;
    if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &rowsPerBand);
    else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerBand);
    rowsPerBand = std::clamp<uint32_t>(rowsPerBand, 1, h32);
    if (rowsPerBand < 64) rowsPerBand = std::min<uint32_t>(h32, (64 + rowsPerBand - 1) / rowsPerBand * rowsPerBand);

    // The band, and libtiff's buffer of the strips or tiles it is cut from.
    const DecodeMemory::Reservation working =
        DecodeMemory::reserve(file.path(), int64_t(width) * rowsPerBand * 4 * 2, request);
    BoxReducer reducer(width, height, BoxReducer::factorFor(nominal, target), hasAlpha, true);
    std::vector<uint32_t> band;
    std::vector<uint8_t> row(size_t(width) * 4);
    bool ok = true;
    try {
        band.resize(size_t(width) * rowsPerBand);
        for (uint32_t y = 0; y < h32 && ok; y += rowsPerBand) {
            request.checkCancelled();
            const uint32_t n = std::min(rowsPerBand, h32 - y);
            img.row_offset = int(y);
            img.col_offset = 0;
            ok = TIFFRGBAImageGet(&img, band.data(), w32, n) != 0;
            for (uint32_t r = 0; r < n && ok; ++r) {
                const uint32_t* src = band.data() + size_t(r) * width;
                for (int x = 0; x < width; ++x) {
                    const uint32_t v = src[x];  // R in the low byte
                    row[4 * x + 0] = uint8_t(TIFFGetB(v));
                    row[4 * x + 1] = uint8_t(TIFFGetG(v));
                    row[4 * x + 2] = uint8_t(TIFFGetR(v));
                    row[4 * x + 3] = uint8_t(TIFFGetA(v));
                }
                reducer.addRow(row.data());
            }
        }
    } catch (...) {
        TIFFRGBAImageEnd(&img);
        throw;
    }
    TIFFRGBAImageEnd(&img);
    if (!ok) tiff.fail("the image data is damaged");

    Raster out;
    out.image = reducer.finish();
    out.nominal = nominal;
    uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc != nullptr && iccSize > 0)
        out.icc = QByteArray(static_cast<const char*>(icc), qsizetype(iccSize));
    out.orientation = tiff.orientation();
    return out;
}

}  // namespace kerravine::image::detail
