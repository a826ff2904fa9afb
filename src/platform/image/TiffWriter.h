// TiffWriter: a 16-bit RGBA TIFF in sRGB (uncompressed, associated alpha, orientation 1, the
// sRGB ICC profile embedded) with an export's metadata, written in one pass.
//
//   Rgba16TiffWriter out(fd, tempPath, width, height, metadata);   // owns fd from here on
//   out.writeStrip(samples, out.rowsPerStrip());                   // strips in order, top down
//   out.finish();                                                  // directory; fsync; closed
//
// Strips hold about 1 MB each; the last may be shorter. The file is little-endian classic
// TIFF. Failures throw FileError with the path (EFBIG beyond what classic TIFF can address).
#pragma once

#include "platform/image/ExportMetadata.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace kerravine::image {

class Rgba16TiffWriter {
public:
    Rgba16TiffWriter(int fd, const std::filesystem::path& path, int width, int height, const ExportMetadata& metadata);
    ~Rgba16TiffWriter();  // an unfinished file is closed as it is
    Rgba16TiffWriter(const Rgba16TiffWriter&) = delete;
    Rgba16TiffWriter& operator=(const Rgba16TiffWriter&) = delete;

    int rowsPerStrip() const;
    // `rows` rows of width × 4 samples: rowsPerStrip() of them, fewer only for the last strip.
    void writeStrip(const uint16_t* samples, int rows);
    // Writes the metadata and the directory, flushes the file to the disk and closes it.
    void finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace kerravine::image
