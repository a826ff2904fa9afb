// HEIF/HEIC through libheif: the primary image, decoded whole (libheif has no scaled decode)
// and then reduced. libheif applies the irot/imir transforms, so the result is upright.
#include "platform/image/HeifDecoder.h"

#include "platform/image/AdapterErrors.h"
#include "platform/image/BoxReducer.h"
#include "platform/image/ByteOrder.h"
#include "platform/image/ColorTransform.h"
#include "platform/image/DecodeMemory.h"
#include "platform/image/ExifReader.h"
#include "platform/image/HeifLayout.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace kerravine::image::detail {

namespace {

int64_t ioPosition(void* u) { return static_cast<FileCursor*>(u)->pos; }

int ioRead(void* data, size_t size, void* u) {
    auto* io = static_cast<FileCursor*>(u);
    const std::optional<size_t> got = io->read(data, size);
    if (got && *got == size) return 0;
    // libheif asserts that reads within the size it waited for succeed, so a failing medium
    // (or a file cut short since it was opened) would end the process. Hand it zeros instead
    // and report the read error once libheif is done.
    const size_t filled = got ? *got : 0;
    std::memset(static_cast<char*>(data) + filled, 0, size - filled);
    if (io->readErrno == 0) io->readErrno = EIO;
    io->pos += static_cast<int64_t>(size - filled);
    return 0;
}

int ioSeek(int64_t position, void* u) {
    auto* io = static_cast<FileCursor*>(u);
    if (position < 0 || position > io->size) return 1;
    io->pos = position;
    return 0;
}

heif_reader_grow_status ioWait(int64_t target, void* u) {
    return target > static_cast<FileCursor*>(u)->size ? heif_reader_grow_status_size_beyond_eof
                                                  : heif_reader_grow_status_size_reached;
}

const heif_reader readerApi{1, &ioPosition, &ioRead, &ioSeek, &ioWait};

class HeifFile {
public:
    // `longestSide` (when positive) becomes libheif's own limit: it refuses any image, coded
    // or derived, with a side above it, before allocating it.
    explicit HeifFile(const InputFile& file, int longestSide = 0) : file_(file), io_(file) {
        ctx_.reset(heif_context_alloc());
        if (!ctx_) throw std::bad_alloc();
        // Said outright: the decode plan counts on this many tiles at once.
        heif_context_set_max_decoding_threads(ctx_.get(), kHeifTileThreads);
        if (longestSide > 0) heif_context_set_maximum_image_size_limit(ctx_.get(), longestSide);
        check(heif_context_read_from_reader(ctx_.get(), &readerApi, &io_, nullptr));
        heif_image_handle* handle = nullptr;
        check(heif_context_get_primary_image_handle(ctx_.get(), &handle));
        handle_ = handle;
    }
    ~HeifFile() {
        if (handle_ != nullptr) heif_image_handle_release(handle_);
    }
    HeifFile(const HeifFile&) = delete;
    HeifFile& operator=(const HeifFile&) = delete;

    void check(const heif_error& e) const {
        if (e.code == heif_error_Ok) return;
        if (io_.readErrno != 0) throwReadError(file_.path(), io_.readErrno);
        if (e.code == heif_error_Unsupported_feature || e.code == heif_error_Unsupported_filetype)
            throwUnsupported(file_.path(), e.message ? e.message : "");
        if (e.code == heif_error_Memory_allocation_error) throw std::bad_alloc();
        throwCorrupt(file_.path(), e.message ? e.message : "");
    }
    heif_image_handle* handle() const { return handle_; }
    // A read that failed on the way makes whatever libheif produced worthless.
    void checkRead() const {
        if (io_.readErrno != 0) throwReadError(file_.path(), io_.readErrno);
    }

    // Stored size (before transforms), falling back to the displayed size without 'ispe'.
    QSize storedSize() const {
        const int w = heif_image_handle_get_ispe_width(handle_), h = heif_image_handle_get_ispe_height(handle_);
        if (w > 0 && h > 0) return {w, h};
        return {heif_image_handle_get_width(handle_), heif_image_handle_get_height(handle_)};
    }

    std::optional<std::string> dateTimeOriginal() const {
        heif_item_id id = 0;
        if (heif_image_handle_get_list_of_metadata_block_IDs(handle_, "Exif", &id, 1) < 1) return std::nullopt;
        const size_t size = heif_image_handle_get_metadata_size(handle_, id);
        if (size < 4 || size > (size_t(64) << 20)) return std::nullopt;
        std::vector<uint8_t> block(size);
        if (heif_image_handle_get_metadata(handle_, id, block.data()).code != heif_error_Ok) return std::nullopt;
        // The block starts with the offset of the TIFF header behind these four bytes.
        const size_t offset = load32(block.data(), false);
        if (offset > size - 4) return std::nullopt;
        return readExifBlock(block.data() + 4 + offset, size - 4 - offset).dateTimeOriginal;
    }

    QByteArray profile() const {
        switch (heif_image_handle_get_color_profile_type(handle_)) {
        case heif_color_profile_type_prof:
        case heif_color_profile_type_rICC: {
            QByteArray icc(qsizetype(heif_image_handle_get_raw_color_profile_size(handle_)), '\0');
            if (icc.isEmpty() || heif_image_handle_get_raw_color_profile(handle_, icc.data()).code != heif_error_Ok)
                return {};
            return icc;
        }
        case heif_color_profile_type_nclx: {
            heif_color_profile_nclx* nclx = nullptr;
            if (heif_image_handle_get_nclx_color_profile(handle_, &nclx).code != heif_error_Ok || nclx == nullptr)
                return {};
            QByteArray icc;
            // 1 is BT.709 (the sRGB primaries), 2 unspecified.
            if (nclx->color_primaries != heif_color_primaries_ITU_R_BT_709_5 &&
                nclx->color_primaries != heif_color_primaries_unspecified) {
                const double p[8] = {nclx->color_primary_red_x,   nclx->color_primary_red_y,
                                     nclx->color_primary_green_x, nclx->color_primary_green_y,
                                     nclx->color_primary_blue_x,  nclx->color_primary_blue_y,
                                     nclx->color_primary_white_x, nclx->color_primary_white_y};
                icc = rgbProfile(p);
            }
            heif_nclx_color_profile_free(nclx);
            return icc;
        }
        case heif_color_profile_type_not_present: return {};
        }
        return {};
    }

private:
    const InputFile& file_;
    FileCursor io_;
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx_{nullptr, &heif_context_free};
    heif_image_handle* handle_ = nullptr;
};

}  // namespace

ImageProperties heifProperties(const InputFile& file) {
    HeifFile heif(file);
    const QSize stored = heif.storedSize();
    const int shownW = heif_image_handle_get_width(heif.handle());
    const int shownH = heif_image_handle_get_height(heif.handle());
    ImageProperties p;
    p.format = ImageFormat::heif;
    p.width = stored.width();
    p.height = stored.height();
    const bool swapped = stored.width() != stored.height() && shownW == stored.height() && shownH == stored.width();
    p.orientation = swapped ? 6 : 1;
    p.dateTimeOriginal = heif.dateTimeOriginal();
    heif.checkRead();
    return p;
}

Raster heifDecode(const InputFile& file, const Request& request) {
    // Everything libheif will allocate, from the file's own boxes, before it decodes a thing.
    // libheif's own limit (per side, from 'ispe', canvases and coded sizes alike) then holds
    // it to the sizes this plan has seen; the caps and the budget are about their areas.
    const HeifPlan plan = heifDecodePlan(file);
    checkLimits(file.path(), plan.canvas.width(), plan.canvas.height(), request.limits);
    checkLimits(file.path(), plan.largestItem.width(), plan.largestItem.height(), request.limits);
    if (plan.decodesFarMoreThanItShows()) throwCorrupt(file.path(), "its tiles are named far more often than they fit");
    // One more than the longest side: libheif refuses a grid canvas as large as its limit.
    HeifFile heif(file, plan.longestSide > 0 ? plan.longestSide + 1 : 0);
    const bool hasAlpha = heif_image_handle_has_alpha_channel(heif.handle()) != 0;
    const DecodeMemory::Reservation working =
        DecodeMemory::reserve(file.path(), plan.workingBytes(hasAlpha), request);
    heif_decoding_options* options = heif_decoding_options_alloc();
    if (options == nullptr) throw std::bad_alloc();
    options->convert_hdr_to_8bit = 1;
    heif_image* img = nullptr;
    const heif_error e = heif_decode_image(heif.handle(), &img, heif_colorspace_RGB,
                                           hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options);
    heif_decoding_options_free(options);
    std::unique_ptr<heif_image, void (*)(const heif_image*)> owned(img, &heif_image_release);
    heif.check(e);
    heif.checkRead();

    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(img, heif_channel_interleaved);
    const int height = heif_image_get_height(img, heif_channel_interleaved);
    if (plane == nullptr || width <= 0 || height <= 0) throwCorrupt(file.path(), "no decoded image");
    checkLimits(file.path(), width, height, request.limits);
    const QSize nominal(width, height);
    const QSize target = request.full() ? nominal : targetSize(nominal, request.maxPixelSize);
    const bool premultiplied = hasAlpha && heif_image_handle_is_premultiplied_alpha(heif.handle());
    BoxReducer reducer(width, height, BoxReducer::factorFor(nominal, target), hasAlpha, premultiplied);
    const int channels = hasAlpha ? 4 : 3;
    std::vector<uint8_t> row(size_t(width) * 4);
    request.checkCancelled();
    for (int y = 0; y < height; ++y) {
        if ((y & 255) == 0) request.checkCancelled();
        const uint8_t* s = plane + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x, s += channels) {
            row[4 * x + 0] = s[2];
            row[4 * x + 1] = s[1];
            row[4 * x + 2] = s[0];
            row[4 * x + 3] = hasAlpha ? s[3] : 0xFF;
        }
        reducer.addRow(row.data());
    }
    Raster out;
    out.image = reducer.finish();
    out.nominal = nominal;
    out.icc = heif.profile();
    out.orientation = 1;
    return out;
}

}  // namespace kerravine::image::detail
