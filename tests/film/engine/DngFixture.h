// Synthetic DNG files for the film engine's tests: an uncompressed 16-bit RGGB mosaic whose
// camera colour is linear sRGB (ColorMatrix1 is sRGB's XYZ→RGB), neutral as-shot balance.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace kerravine::test {

struct DngSpec {
    int width = 64;
    int height = 48;
    int orientation = 1;
    bool withColourMatrix = true;
    // Linear sRGB value of the stored (not yet turned) pixel at x, y; each in 0...1.
    std::function<void(int x, int y, float rgb[3])> scene = [](int, int, float rgb[3]) {
        rgb[0] = rgb[1] = rgb[2] = 0.18f;
    };
};

void writeDng(const std::filesystem::path& path, const DngSpec& layout = {});

// Adds Exif (exposure time, a maker note), IPTC (a caption), XMP and, when asked, a GPS
// position to a file through Exiv2.
void addSourceMetadata(const std::filesystem::path& path, bool withGps = false);

}  // namespace kerravine::test
