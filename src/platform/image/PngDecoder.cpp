// PNG through libpng, row by row. libpng reports errors by longjmp, so every call into it
// happens in the small C-style functions below, whose frames hold no C++ objects.
#include "platform/image/PngDecoder.h"

#include "platform/image/AdapterErrors.h"
#include "platform/image/BoxReducer.h"
#include "platform/image/DecodeMemory.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace kerravine::image::detail {

namespace {

constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(32) << 20;

// Chunks libpng would parse and keep that no decode here reads. Text can be deflated, so a
// few kilobytes of zTXt hold gigabytes, which libpng would inflate and keep inside png_read_info.
constexpr png_byte kIgnoredChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL\0";

struct PngState {
    FileCursor in;
    char message[256] = {};
    // Header facts
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    bool hasAlpha = false;
    bool srgbChunk = false;
    size_t allocationLimit = 0;       // for one libpng allocation
    const uint8_t* exif = nullptr;
    png_uint_32 exifSize = 0;
    const uint8_t* icc = nullptr;
    png_uint_32 iccSize = 0;
    // Decode
    const std::stop_token* cancel = nullptr;
    bool cancelled = false;
    int passes = 1;
    BoxReducer* reducer = nullptr;
    uint8_t* row = nullptr;           // one row (non-interlaced)
    png_bytepp rows = nullptr;        // every row (interlaced)
};

void onError(png_structp png, png_const_charp msg) {
    auto* s = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", msg ? msg : "libpng error");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

std::atomic<size_t> largestAllocation{0};

// Every allocation of libpng passes here. A chunk's length comes from the file and libpng
// allocates that much before reading a byte of it (eXIf does, whatever the chunk limit says),
// so one is refused above what the reader allows now; libpng then fails or skips the chunk.
png_voidp onMalloc(png_structp png, png_alloc_size_t n) {
    const auto* s = static_cast<const PngState*>(png_get_mem_ptr(png));
    if (s != nullptr && n > s->allocationLimit) return nullptr;
    size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (n > seen && !largestAllocation.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
    return std::malloc(n);
}

void onFree(png_structp, png_voidp p) { std::free(p); }

void onRead(png_structp png, png_bytep out, size_t n) {
    auto* s = static_cast<PngState*>(png_get_io_ptr(png));
    const std::optional<size_t> got = s->in.read(out, n);
    if (!got) png_error(png, "read error");
    if (*got < n) png_error(png, "unexpected end of file");
}

void collectInfo(PngState* s, png_structp png, png_infop info) {
    png_get_IHDR(png, info, &s->width, &s->height, &s->bitDepth, &s->colorType, &s->interlace, nullptr, nullptr);
    s->hasAlpha = (s->colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    int intent = 0;
    s->srgbChunk = png_get_sRGB(png, info, &intent) != 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) != 0) {
        s->icc = profile;
        s->iccSize = profileSize;
    }
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (s->exif == nullptr && png_get_eXIf_1(png, info, &exifSize, &exif) != 0) {
        s->exif = exif;
        s->exifSize = exifSize;
    }
}

// Returns false with s->message set when libpng failed.
bool readInfo(PngState* s, png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, s, &onRead);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, int(sizeof kIgnoredChunks / 5));
    png_read_info(png, info);
    collectInfo(s, png, info);
    return true;
}

// Sets up 8-bit BGRA output; false when the rows would not be 4 bytes a pixel.
bool setTransforms(PngState* s, png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!s->hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    s->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == size_t(s->width) * 4;
}

bool stopRequested(PngState* s) {
    if (s->cancel == nullptr || !s->cancel->stop_requested()) return false;
    s->cancelled = true;
    return true;
}

// False when libpng failed or a stop was requested (s->cancelled).
bool readRows(PngState* s, png_structp png) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (s->rows != nullptr) {
        for (int pass = 0; pass < s->passes; ++pass)
            for (png_uint_32 y = 0; y < s->height; ++y) {
                if ((y & 63) == 0 && stopRequested(s)) return false;
                png_read_row(png, s->rows[y], nullptr);
            }
        return true;
    }
    for (png_uint_32 y = 0; y < s->height; ++y) {
        if ((y & 63) == 0 && stopRequested(s)) return false;
        png_read_row(png, s->row, nullptr);
        s->reducer->addRow(s->row);
    }
    return true;
}

// Chunks after the image data (a late eXIf). A damaged tail loses only those.
void readEnd(PngState* s, png_structp png, png_infop endInfo) {
    if (setjmp(png_jmpbuf(png))) return;
    png_read_end(png, endInfo);
    collectInfo(s, png, endInfo);
}

class PngReader {
public:
    explicit PngReader(const InputFile& file) : file_(file) {
        state.in = FileCursor(file);
        // A chunk's length comes from the file and libpng allocates it before reading: a
        // 164-byte file could ask for 2 GB. No profile or EXIF block of a photo is over 32 MiB,
        // nor more than a few times the file it comes in (a profile may be deflated).
        const auto fileBytes = png_alloc_size_t(std::max<int64_t>(file.size(), 0));
        state.allocationLimit = std::clamp(fileBytes * 8, png_alloc_size_t(1) << 20, kMaxChunkBytes);
        png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, &onError, &onWarning, &state, &onMalloc, &onFree);
        if (png_ == nullptr) throw std::bad_alloc();
        png_set_chunk_malloc_max(png_, state.allocationLimit);
        info_ = png_create_info_struct(png_);
        endInfo_ = png_create_info_struct(png_);
        if (info_ == nullptr || endInfo_ == nullptr) {
            png_destroy_read_struct(&png_, &info_, &endInfo_);
            throw std::bad_alloc();
        }
        if (!readInfo(&state, png_, info_)) {
            const std::string message = state.message;
            const int readErrno = state.in.readErrno;
            png_destroy_read_struct(&png_, &info_, &endInfo_);
            if (readErrno != 0) throwReadError(file.path(), readErrno);
            throwCorrupt(file.path(), message);
        }
    }
    ~PngReader() { png_destroy_read_struct(&png_, &info_, &endInfo_); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    [[noreturn]] void fail() {
        if (state.in.readErrno != 0) throwReadError(file_.path(), state.in.readErrno);
        throwCorrupt(file_.path(), state.message);
    }
    png_structp png() { return png_; }
    png_infop info() { return info_; }
    png_infop endInfo() { return endInfo_; }

    PngState state;

private:
    const InputFile& file_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    png_infop endInfo_ = nullptr;
};

}  // namespace

size_t pngLargestAllocationForTesting() { return largestAllocation.exchange(0); }

ImageProperties pngProperties(const InputFile& file, ExifDecoding decoding) {
    PngReader reader(file);
    ImageProperties p;
    p.format = ImageFormat::png;
    p.width = reader.state.width;
    p.height = reader.state.height;
    const ExifFacts exif = readExifBlock(reader.state.exif, reader.state.exifSize, decoding);
    if (exif.orientation != 0) p.orientation = exif.orientation;
    p.dateTimeOriginal = exif.dateTimeOriginal;
    return p;
}

Raster pngDecode(const InputFile& file, const Request& request) {
    PngReader reader(file);
    PngState& s = reader.state;
    const int width = int(s.width), height = int(s.height);
    checkLimits(file.path(), s.width, s.height, request.limits);
    // libpng's current and previous rows (up to 8 bytes a pixel on the way, allocated by
    // png_read_update_info) and ours.
    int64_t workingBytes = int64_t(width) * (2 * 8 + 4);
    // Adam7 spreads every row over seven passes: the whole image must be held.
    if (s.interlace != PNG_INTERLACE_NONE) workingBytes += int64_t(width) * 4 * height;
    const DecodeMemory::Reservation working = DecodeMemory::reserve(file.path(), workingBytes, request);
    s.allocationLimit = std::max(s.allocationLimit, size_t(width) * 8 + 4096);
    const QSize nominal(width, height);
    const QSize target = request.full() ? nominal : targetSize(nominal, request.maxPixelSize);
    if (!setTransforms(&s, reader.png(), reader.info())) {
        if (s.message[0] == '\0') std::snprintf(s.message, sizeof s.message, "unexpected row layout");
        reader.fail();
    }
    BoxReducer reducer(width, height, BoxReducer::factorFor(nominal, target), s.hasAlpha, false);
    std::vector<uint8_t> row;
    std::vector<uint8_t> whole;
    std::vector<png_bytep> rows;
    if (s.interlace != PNG_INTERLACE_NONE) {
        whole.resize(size_t(width) * 4 * size_t(height));
        rows.resize(size_t(height));
        for (int y = 0; y < height; ++y) rows[size_t(y)] = whole.data() + size_t(y) * size_t(width) * 4;
        s.rows = rows.data();
    } else {
        row.resize(size_t(width) * 4);
        s.row = row.data();
        s.reducer = &reducer;
    }
    s.cancel = &request.cancel;
    if (!readRows(&s, reader.png())) {
        if (s.cancelled) throw Cancelled();
        reader.fail();
    }
    for (png_bytep r : rows) reducer.addRow(r);
    readEnd(&s, reader.png(), reader.endInfo());

    Raster out;
    out.image = reducer.finish();
    out.nominal = nominal;
    if (s.icc != nullptr && !s.srgbChunk) out.icc = QByteArray(reinterpret_cast<const char*>(s.icc), qsizetype(s.iccSize));
    const ExifFacts exif = readExifBlock(s.exif, s.exifSize);
    out.orientation = exif.orientation != 0 ? exif.orientation : 1;
    return out;
}

}  // namespace kerravine::image::detail
