// libFuzzer targets for the image module: the property reader and each format adapter. One
// source, built once per target with KERRAVINE_FUZZ_TARGET naming it (see CMakeLists.txt).
// Inputs are written to a file in /dev/shm because the adapters read open files.
#include "platform/Errors.h"
#include "platform/image/ExifReader.h"
#include "platform/image/HeifDecoder.h"
#include "platform/image/InputFile.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/PngDecoder.h"
#include "platform/image/RawDecoder.h"
#include "platform/image/TiffDecoder.h"
#include "platform/image/ImageSource.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

using namespace kerravine;
using namespace kerravine::image;

namespace {

constexpr size_t kMaxInput = size_t(1) << 20;

const std::filesystem::path& inputPath() {
    static const std::filesystem::path path = [] {
        initializeLibraries();
        return std::filesystem::path("/dev/shm") / ("kerravine-fuzz-" + std::to_string(::getpid()) + ".bin");
    }();
    return path;
}

void writeInput(const uint8_t* data, size_t size) {
    std::ofstream out(inputPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

detail::Request smallRequest() {
    detail::Request r;
    r.maxPixelSize = 64;
    // Small caps: a legal picture of many megapixels only takes seconds under the sanitizers,
    // while every size check runs whatever the caps.
    r.limits = {.maxPixels = 4'000'000, .maxBytes = int64_t(64) << 20};
    return r;
}

void runTarget(const uint8_t* data, size_t size) {
    const std::string target = KERRAVINE_FUZZ_TARGET;
    (void)inputPath();  // initialises and silences the libraries, Exiv2's log included
    if (target == "exif") {
        (void)detail::readExifBlock(data, size);
        return;
    }
    writeInput(data, size);
    if (target == "properties") {
        (void)readProperties(inputPath());
        (void)reducedUpright(inputPath(), 64, Alpha::keep, smallRequest().limits);
        return;
    }
    const detail::InputFile file(inputPath());
    const detail::Request request = smallRequest();
    if (target == "jpeg") {
        (void)detail::jpegProperties(file);
        (void)detail::jpegDecode(file, request);
    } else if (target == "png") {
        (void)detail::pngProperties(file);
        (void)detail::pngDecode(file, request);
    } else if (target == "tiff") {
        (void)detail::tiffProperties(file);
        (void)detail::tiffDecode(file, request);
    } else if (target == "heif") {
        (void)detail::heifProperties(file);
        (void)detail::heifDecode(file, request);
    } else if (target == "raw") {
        (void)detail::rawProperties(file);
        (void)detail::rawDecode(file, request);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;  // not added to the corpus
    try {
        runTarget(data, size);
    } catch (const ImageError&) {
    } catch (const FileError&) {
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
    }
    // Anything else escapes: an exception type nobody handles is a finding.
    return 0;
}
