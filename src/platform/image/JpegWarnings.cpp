#include "platform/image/JpegWarnings.h"

#include <cstdio>  // jpeglib.h needs FILE
#include <csetjmp>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace kerravine::image::detail {

namespace {

struct Errors {
    jpeg_error_mgr mgr;
    std::jmp_buf fatal;
    bool dataRanOut = false;
};

void onFatal(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->fatal, 1); }

void onMessage(j_common_ptr cinfo, int level) {
    if (level != -1) return;  // only warnings; trace messages are ignored
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) errors->dataRanOut = true;
}

// No object with a destructor lives across setjmp here: libjpeg's C frames are unwound by
// longjmp, never by an exception.
bool decodeAndWatch(jpeg_decompress_struct& cinfo, Errors& errors, const uint8_t* data, size_t size,
                    std::vector<JSAMPLE>& row) {
    if (setjmp(errors.fatal) != 0) return true;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return true;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.buffered_image = FALSE;
    jpeg_start_decompress(&cinfo);
    row.resize(size_t(cinfo.output_width) * size_t(cinfo.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height && !errors.dataRanOut) jpeg_read_scanlines(&cinfo, rows, 1);
    if (!errors.dataRanOut) jpeg_finish_decompress(&cinfo);
    return errors.dataRanOut;
}

}  // namespace

bool jpegDataRunsOut(const uint8_t* data, size_t size) {
    jpeg_decompress_struct cinfo{};
    Errors errors{};
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = &onFatal;
    errors.mgr.emit_message = &onMessage;
    std::vector<JSAMPLE> row;
    const bool ranOut = decodeAndWatch(cinfo, errors, data, size, row);
    jpeg_destroy_decompress(&cinfo);
    return ranOut;
}

}  // namespace kerravine::image::detail
