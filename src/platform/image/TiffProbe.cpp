/*
 * Looks for two tags in the file's first directory through libtiff, whose global handlers
 * initializeLibraries() silences beforehand, and calls the file plain when neither tag is there.
 */
#include "platform/image/TiffProbe.h"

#include "platform/image/ImageSource.h"

#include <tiffio.h>

namespace kerravine::image {

bool isPlainTiff(const std::filesystem::path& path) {
    initializeLibraries();
    TIFF* tiff = TIFFOpen(path.c_str(), "rm");
    if (tiff == nullptr) return false;
    const char* make = nullptr;
    void* version = nullptr;
    uint16_t count = 0;
    const bool camera = TIFFGetField(tiff, TIFFTAG_MAKE, &make) == 1 ||
                        TIFFGetField(tiff, TIFFTAG_DNGVERSION, &count, &version) == 1;
    TIFFClose(tiff);
    return !camera;
}

}  // namespace kerravine::image
