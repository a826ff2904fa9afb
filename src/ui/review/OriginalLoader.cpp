#include "ui/review/OriginalLoader.h"

#include "platform/image/ImageSource.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kerravine::OriginalLoader {

Error unavailableError() { return Error(domain::kerravine, ErrorCode::sourceUnavailable, unavailableText); }
Error tooLargeError() { return Error(domain::kerravine, ErrorCode::imageTooLarge, tooLargeText); }
Error corruptError() { return Error(domain::kerravine, ErrorCode::corruptFile, corruptText); }

bool isReadable(const std::filesystem::path& path) {
    struct stat st {};
    return ::access(path.c_str(), R_OK) == 0 && ::stat(path.c_str(), &st) == 0;
}

namespace {

// A failure of the image source as the loader reports it. A file that is no longer there
// (drive pulled mid-decode) is unavailable, not corrupt.
[[noreturn]] void rethrowFailure(const std::filesystem::path& path) {
    try {
        throw;
    } catch (const Cancelled&) {
        throw;
    } catch (const image::ImageTooLarge&) {
        throw tooLargeError();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const image::ImageError& e) {
        if (!isReadable(path)) throw unavailableError();
        // Out of memory keeps its own text; everything else the source refuses is corrupt.
        if (e.code() == int(FileProblem::readUnknown)) throw;
        throw corruptError();
    } catch (const std::exception&) {
        if (!isReadable(path)) throw unavailableError();
        throw corruptError();
    }
}

}  // namespace

std::shared_ptr<const DecodedOriginal> load(const std::filesystem::path& path, std::stop_token cancel) {
    checkCancelled(cancel);
    if (!isReadable(path)) throw unavailableError();
    // The image source opens regular files only, non-blocking, so a FIFO cannot stall the queue.
    image::ImageProperties props;
    try {
        props = image::readProperties(path);
    } catch (...) {
        rethrowFailure(path);
    }
    if (props.width < 1 || props.height < 1) throw corruptError();
    if (double(props.width) * double(props.height) > maxPixels) throw tooLargeError();
    checkCancelled(cancel);
    QImage full;
    try {
        full = image::fullUpright(path, image::Alpha::keep,
                                  image::DecodeLimits{int64_t(maxPixels), image::DecodeLimits{}.maxBytes}, cancel,
                                  &originalImage);
    } catch (...) {
        rethrowFailure(path);
    }
    if (full.isNull()) throw corruptError();
    if (double(full.width()) * double(full.height()) > maxPixels) throw tooLargeError();
    checkCancelled(cancel);
    auto decoded = DecodedOriginal::make(std::move(full), cancel);
    checkCancelled(cancel);
    return decoded;
}

}  // namespace kerravine::OriginalLoader
