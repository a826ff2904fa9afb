// RawDevelopment: a neutral, linear development of a camera RAW file through the image
// source's LibRaw handling, for callers that do their own colour maths (the film engine).
//
//   LinearRawOptions o;  o.halfSize = true;  o.checkNativeSize = [](int w, int h) { ... };
//   developLinearRaw(path, o, [&](const LinearRawBuffer& b) { /* copy b.pixels out */ });
//
// The development is white-balanced with the camera's as-shot balance, demosaiced, linear
// (no gamma, no automatic brightening, no maximum adjustment, highlights clipped) and left in
// camera colour: the caller applies `cameraToSrgb` in float, so nothing is clipped to sRGB.
// Errors: RawDevelopError (with its problem), FileError, std::bad_alloc, Cancelled.
// Thread-safe: any number of threads may develop different files at once.
#pragma once

#include "platform/image/ImageSource.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace kerravine::image {

enum class RawProblem { unsupported, unreadable, tooLarge };

class RawDevelopError : public ImageError {
public:
    RawDevelopError(RawProblem problem, int code, const std::string& message)
        : ImageError(code, message), problem_(problem) {}
    RawProblem problem() const { return problem_; }

private:
    RawProblem problem_;
};

struct LinearRawOptions {
    bool halfSize = false;  // one pixel per 2×2 sensor cell, no demosaic
    int quality = -1;       // LibRaw's demosaic (user_qual): -1 its default (AHD), 2 PPG
    // Called after the file is opened and before any sensor data are read, with the frame's
    // size as stored (orientation not applied); throw to refuse the file. It may still change
    // halfSize and quality (through the options object it was given), which are read after it.
    std::function<void(int width, int height)> checkNativeSize;
    std::stop_token stop;   // checked through LibRaw's progress callback; throws Cancelled
};

// The developed buffer, valid only inside the consumer.
struct LinearRawBuffer {
    const uint16_t (*pixels)[4] = nullptr;  // width × height, rows top to bottom, as stored
    int width = 0;
    int height = 0;
    int colors = 3;            // meaningful channels of each pixel (1, 3 or 4)
    float cameraToSrgb[3][4];  // linear sRGB = M · camera (first `colors` columns)
    int orientation = 1;       // EXIF orientation 1...8 still to apply (Orientation.h)
    int nativeWidth = 0;       // the frame as stored, before orientation
    int nativeHeight = 0;
    // Gives the memory of rows [y0, y1) of `pixels` back to the system (they read as zeros
    // after), for a consumer that is done with them: its own buffers then take their place.
    std::function<void(int y0, int y1)> releaseRows = [](int, int) {};
};

// Develops `path` (a regular file; symbolic links are refused, so resolve them first).
// A file LibRaw opens without a colour matrix for its camera is `unsupported`.
void developLinearRaw(const std::filesystem::path& path, const LinearRawOptions& options,
                      const std::function<void(const LinearRawBuffer&)>& consume);

}  // namespace kerravine::image
