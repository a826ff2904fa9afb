// Camera RAW through LibRaw 0.20 (libraw_r). Sizes and the capture time come from open_file();
// reduced renditions use the embedded preview when it shows the whole frame and is large
// enough, otherwise the file is developed at half size. Full decodes always develop.
// developLinearRaw gives the film engine the same opened file, developed linear in camera colour.
#include "platform/image/RawDecoder.h"

#include "platform/image/AdapterErrors.h"
#include "platform/image/BoxReducer.h"
#include "platform/image/DecodeMemory.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/RawDevelopment.h"
#include "platform/image/ThirdPartyThreads.h"

#include <libraw/libraw.h>
#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace kerravine::image::detail {

namespace {

struct ExifCapture {
    std::optional<std::string> dateTimeOriginal;
};

void onExifTag(void* context, int tag, int type, int len, unsigned int, void* ifp, INT64) {
    auto* capture = static_cast<ExifCapture*>(context);
    if ((tag & 0xFFFF) != 0x9003 || type != 2 || len < 19 || len > 64 || capture->dateTimeOriginal) return;
    char text[65] = {};
    auto* stream = static_cast<LibRaw_abstract_datastream*>(ifp);
    if (stream->read(text, 1, size_t(len)) != len) return;
    std::string value(text, size_t(len));
    while (!value.empty() && value.back() == '\0') value.pop_back();
    capture->dateTimeOriginal = std::move(value);
}

void onDataError(void*, const char*, const int) {}

// Non-zero asks LibRaw to stop at its next stage or row band.
int onProgress(void* data, enum LibRaw_progress, int, int) {
    const auto* cancel = static_cast<const std::stop_token*>(data);
    return cancel != nullptr && cancel->stop_requested() ? 1 : 0;
}
void onMemoryError(void*, const char*, const char*) {}

// LibRaw's flip as an EXIF orientation. Its bits, applied to the stored image in this order:
// 2 reverses the rows, 1 the columns, 4 exchanges rows and columns. Cameras write 0, 3, 5 and
// 6; a DNG's orientation tag may give any of the eight.
int orientationOfFlip(int flip) {
    constexpr int orientations[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip >= 0 && flip < 8 ? orientations[flip] : 1;
}

// LibRaw with the one protected service the linear development needs.
class RawProcessor : public LibRaw {
public:
    // The sensor data, which only unpack() and dcraw_process() read, given back early.
    void releaseSensorData() {
        libraw_rawdata_t& rd = imgdata.rawdata;
        if (rd.raw_alloc == nullptr || rd.raw_alloc == static_cast<void*>(imgdata.image)) return;
        free(rd.raw_alloc);
        rd.raw_alloc = nullptr;
        rd.raw_image = nullptr;
        rd.color4_image = nullptr;
        rd.color3_image = nullptr;
        rd.float_image = nullptr;
        rd.float3_image = nullptr;
        rd.float4_image = nullptr;
    }
};

class RawFile {
public:
    // `configure` sets processing options that LibRaw reads while opening.
    explicit RawFile(const InputFile& file, const std::function<void(LibRaw&)>& configure = {})
        : file_(file), raw_(std::make_unique<RawProcessor>()) {
        capRawThreads();
        raw_->set_dataerror_handler(&onDataError, nullptr);
        raw_->set_memerror_handler(&onMemoryError, nullptr);
        raw_->set_exifparser_handler(&onExifTag, &exif_);
        if (configure) configure(*raw_);
        // The /proc name reopens the descriptor already checked to be a regular file.
        const int rc = raw_->open_file(file.procPath().c_str());
        if (rc == LIBRAW_FILE_UNSUPPORTED) throwUnsupported(file.path(), libraw_strerror(rc));
        if (rc != LIBRAW_SUCCESS) fail(rc);
    }
    ~RawFile() { raw_->recycle(); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    [[noreturn]] void fail(int rc) const {
        if (rc == LIBRAW_UNSUFFICIENT_MEMORY) throw std::bad_alloc();
        if (rc == LIBRAW_CANCELLED_BY_CALLBACK) throw Cancelled();
        if (rc == LIBRAW_TOO_BIG)
            throw RawDevelopError(RawProblem::tooLarge, readCode,
                                  "The image \"" + file_.path().filename().string() + "\" is too large to open.");
        throwCorrupt(file_.path(), libraw_strerror(rc));
    }
    RawProcessor& raw() { return *raw_; }
    const std::filesystem::path& path() const { return file_.path(); }
    const ExifCapture& exif() const { return exif_; }

private:
    const InputFile& file_;
    std::unique_ptr<RawProcessor> raw_;
    ExifCapture exif_;
};

bool sameAspect(QSize a, QSize b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    const double ra = double(a.width()) / a.height(), rb = double(b.width()) / b.height();
    return std::abs(ra - rb) <= 0.02 * rb;
}

// The embedded preview when it shows the whole frame at the requested size, else nothing.
std::optional<Raster> previewRaster(RawFile& file, const InputFile& in, const Request& request) {
    LibRaw& raw = file.raw();
    const QSize frame(raw.imgdata.sizes.width, raw.imgdata.sizes.height);
    if (raw.imgdata.thumbnail.tformat == LIBRAW_THUMBNAIL_UNKNOWN || raw.unpack_thumb() != LIBRAW_SUCCESS)
        return std::nullopt;
    const libraw_thumbnail_t& t = raw.imgdata.thumbnail;
    if (t.thumb == nullptr || t.tlength == 0) return std::nullopt;
    const auto* data = reinterpret_cast<const uint8_t*>(t.thumb);
    QSize size;
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
        tjhandle tj = tjInitDecompress();
        int w = 0, h = 0, sub = 0, cs = 0;
        const bool ok = tj && tjDecompressHeader3(tj, const_cast<unsigned char*>(data), t.tlength, &w, &h, &sub, &cs) == 0;
        if (tj) tjDestroy(tj);
        if (!ok) return std::nullopt;
        size = QSize(w, h);
    } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.tcolors == 3 && size_t(t.twidth) * t.theight * 3 <= t.tlength) {
        size = QSize(t.twidth, t.theight);
    } else {
        return std::nullopt;
    }
    if (!sameAspect(size, frame) || std::max(size.width(), size.height()) < request.maxPixelSize) return std::nullopt;
    Raster r;
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
        try {
            r = jpegDecodeMemory(in.path(), data, t.tlength, request);
        } catch (const ImageError&) {
            return std::nullopt;  // a damaged preview: develop instead
        }
        r.icc.clear();  // camera previews are sRGB; their profiles, if any, describe the camera
    } else {
        checkLimits(in.path(), size.width(), size.height(), request.limits);
        r.image = QImage(size, QImage::Format_RGB32);
        if (r.image.isNull()) throw std::bad_alloc();
        for (int y = 0; y < size.height(); ++y) {
            const uint8_t* s = data + size_t(y) * size_t(size.width()) * 3;
            auto* d = reinterpret_cast<uint32_t*>(r.image.scanLine(y));
            for (int x = 0; x < size.width(); ++x, s += 3) d[x] = 0xFF000000u | s[0] << 16 | s[1] << 8 | s[2];
        }
        r.nominal = size;
    }
    r.orientation = orientationOfFlip(raw.imgdata.sizes.flip);
    return r;
}

void setOutput(LibRaw& raw, const Request& request) {
    raw.imgdata.params.half_size = request.full() ? 0 : 1;
    raw.imgdata.params.use_camera_wb = 1;
    raw.imgdata.params.output_bps = 8;
    raw.imgdata.params.output_color = 1;  // sRGB primaries
    raw.imgdata.params.gamm[0] = 1 / 2.4;  // and the sRGB curve (the default is BT.709's)
    raw.imgdata.params.gamm[1] = 12.92;
}

// LibRaw's working memory from unpack() to the developed image, as it allocates it: the sensor
// data (one 16-bit sample a photosite for a mosaic, four for anything else), the 16-bit RGBG
// image it develops in (a quarter of the photosites at half size), a second one when it
// stretches non-square pixels or turns a Fuji layout, and the interleaved output.
int64_t rawWorkingBytes(LibRaw& raw, bool halfSize, int outputBytesPerPixel) {
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    const bool mosaic = raw.imgdata.idata.filters != 0 || raw.imgdata.idata.colors == 1;
    const int64_t sensor = int64_t(s.raw_width) * s.raw_height * (mosaic ? 2 : 8);
    const int64_t shrink = halfSize && raw.imgdata.idata.filters != 0 ? 4 : 1;
    const int64_t pixels = int64_t(s.width) * s.height / shrink;
    const bool copied = s.pixel_aspect != 1.0 || raw.is_fuji_rotated() != 0;
    return sensor + pixels * 8 * (copied ? 2 : 1) + pixels * (copied ? 2 : 1) * outputBytesPerPixel;
}

// The size dcraw_process will produce: pixel-aspect stretch, Fuji layouts and the flip change
// it from the stored size. Asked of a scratch instance, since the query spoils the one it runs on.
QSize developedSize(const InputFile& in, const Request& request) {
    RawFile scratch(in);
    setOutput(scratch.raw(), request);
    if (int rc = scratch.raw().adjust_sizes_info_only(); rc != LIBRAW_SUCCESS) scratch.fail(rc);
    const libraw_image_sizes_t& s = scratch.raw().imgdata.sizes;
    return {s.iwidth, s.iheight};
}

Raster develop(RawFile& file, const InputFile& in, const Request& request) {
    LibRaw& raw = file.raw();
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    // The sensor buffer is bounded by memory only; the pixel cap is about the picture.
    checkLimits(in.path(), s.raw_width, s.raw_height, DecodeLimits{DecodeLimits{}.maxPixels, request.limits.maxBytes}, 8);
    checkLimits(in.path(), s.width, s.height, request.limits, 8);
    if (request.full()) {
        const QSize out = developedSize(in, request);
        checkLimits(in.path(), out.width(), out.height(), request.limits, 8);
    }
    setOutput(raw, request);
    const DecodeMemory::Reservation working =
        DecodeMemory::reserve(in.path(), rawWorkingBytes(raw, !request.full(), 3), request);
    raw.set_progress_handler(&onProgress, const_cast<std::stop_token*>(&request.cancel));
    if (int rc = raw.unpack(); rc != LIBRAW_SUCCESS) file.fail(rc);
    request.checkCancelled();
    if (int rc = raw.dcraw_process(); rc != LIBRAW_SUCCESS) file.fail(rc);
    request.checkCancelled();
    int outW = 0, outH = 0, outColors = 0, outBps = 0;
    raw.get_mem_image_format(&outW, &outH, &outColors, &outBps);
    checkLimits(in.path(), outW, outH, request.limits);
    int rc = 0;
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> img(
        raw.dcraw_make_mem_image(&rc), &LibRaw::dcraw_clear_mem);
    if (!img) file.fail(rc);
    if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 8 || (img->colors != 3 && img->colors != 1))
        throwUnsupported(in.path(), "unexpected developed image");
    // dcraw_make_mem_image has applied the flip: the result is upright.
    const int width = img->width, height = img->height, colors = img->colors;
    const QSize nominal(width, height);
    const QSize target = request.full() ? nominal : targetSize(nominal, request.maxPixelSize);
    BoxReducer reducer(width, height, BoxReducer::factorFor(nominal, target), false, false);
    std::vector<uint8_t> row(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = img->data + size_t(y) * size_t(width) * size_t(colors);
        for (int x = 0; x < width; ++x, p += colors) {
            row[4 * x + 0] = p[colors == 3 ? 2 : 0];
            row[4 * x + 1] = p[colors == 3 ? 1 : 0];
            row[4 * x + 2] = p[0];
            row[4 * x + 3] = 0xFF;
        }
        reducer.addRow(row.data());
    }
    Raster out;
    out.image = reducer.finish();
    out.nominal = nominal;
    out.orientation = 1;
    return out;
}

bool hasColourMatrix(const LibRaw& raw) {
    if (raw.imgdata.idata.dng_version != 0) return true;  // a DNG always carries its own
    for (const auto& row : raw.imgdata.color.cam_xyz)
        for (float v : row)
            if (v != 0) return true;
    return false;
}

void developLinear(RawFile& file, const LinearRawOptions& options,
                   const std::function<void(const LinearRawBuffer&)>& consume) {
    LibRaw& raw = file.raw();
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    if (options.checkNativeSize) options.checkNativeSize(s.width, s.height);
    if (!hasColourMatrix(raw)) throwUnsupported(file.path(), "no colour matrix for this camera");
    libraw_output_params_t& p = raw.imgdata.params;
    p.half_size = options.halfSize ? 1 : 0;
    p.user_qual = options.quality;
    p.use_camera_wb = 1;
    p.use_auto_wb = 0;
    p.use_camera_matrix = 1;
    p.output_color = 0;  // camera colour; the caller converts in float without clipping
    p.output_bps = 16;
    p.gamm[0] = p.gamm[1] = 1.0;
    p.no_auto_bright = 1;
    p.no_auto_scale = 0;
    p.adjust_maximum_thr = 0.0f;  // the default lowers white to the data maximum: brightens by content
    p.bright = 1.0f;
    p.exp_correc = 0;
    p.highlight = 0;
    const int orientation = orientationOfFlip(s.flip);  // the caller turns the image once; image[] never is
    p.threshold = 0;
    p.fbdd_noiserd = 0;
    p.med_passes = 0;
    p.aber[0] = p.aber[2] = 1.0;
    std::stop_token stop = options.stop;
    raw.set_progress_handler(&onProgress, &stop);
    const auto check = [&](int rc) {
        if (rc == LIBRAW_CANCELLED_BY_CALLBACK || stop.stop_requested()) throw Cancelled();
        if (rc != LIBRAW_SUCCESS) file.fail(rc);
    };
    Request budget;
    budget.cancel = stop;
    const DecodeMemory::Reservation working =
        DecodeMemory::reserve(file.path(), rawWorkingBytes(raw, options.halfSize, 0), budget);
    // The film's development runs one at a time on its own thread: the whole machine's team.
    capRawThreads(wholeRawTeam());
    check(raw.unpack());
    check(raw.dcraw_process());
    if (raw.imgdata.image == nullptr) throwUnsupported(file.path(), "no developed image");
    // The consumer's image comes in place of the sensor data, which nothing reads any more.
    file.raw().releaseSensorData();
    LinearRawBuffer b;
    b.pixels = raw.imgdata.image;
    b.width = s.iwidth;
    b.height = s.iheight;
    b.colors = raw.imgdata.idata.colors;
    if (b.colors < 1 || b.colors > 4) throwUnsupported(file.path(), "unexpected colour count");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) b.cameraToSrgb[r][c] = raw.imgdata.color.rgb_cam[r][c];
    b.orientation = orientation;
    b.nativeWidth = s.width;
    b.nativeHeight = s.height;
    // Whole pages only: the allocator's bookkeeping around the block stays untouched, and
    // LibRaw only frees the image after this.
    b.releaseRows = [&](int y0, int y1) {
        static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(b.pixels + std::ptrdiff_t(y0) * b.width);
        const auto end = reinterpret_cast<std::uintptr_t>(b.pixels + std::ptrdiff_t(y1) * b.width);
        const std::uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
        if (y1 > y0 && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    };
    consume(b);
}

}  // namespace

ImageProperties rawProperties(const InputFile& file) {
    RawFile raw(file);
    const libraw_image_sizes_t& s = raw.raw().imgdata.sizes;
    ImageProperties p;
    p.format = ImageFormat::raw;
    p.width = s.width;
    p.height = s.height;
    p.orientation = orientationOfFlip(s.flip);
    p.dateTimeOriginal = raw.exif().dateTimeOriginal;
    return p;
}

Raster rawDecode(const InputFile& file, const Request& request) {
    RawFile raw(file);
    if (!request.full() && request.preview == EmbeddedPreview::allowed)
        if (std::optional<Raster> r = previewRaster(raw, file, request)) return std::move(*r);
    return develop(raw, file, request);
}

}  // namespace kerravine::image::detail

namespace kerravine::image {

void developLinearRaw(const std::filesystem::path& path, const LinearRawOptions& options,
                      const std::function<void(const LinearRawBuffer&)>& consume) {
    using namespace detail;
    const InputFile in(path);
    try {
        RawFile file(in, [](LibRaw& raw) {
            raw.imgdata.params.raw_processing_options |= LIBRAW_PROCESSING_USE_DNG_DEFAULT_CROP;
        });
        developLinear(file, options, consume);
    } catch (const RawDevelopError&) {
        throw;
    } catch (const ImageError& e) {
        throw RawDevelopError(e.code() == unsupportedCode ? RawProblem::unsupported : RawProblem::unreadable,
                              e.code(), e.message());
    }
}

}  // namespace kerravine::image
