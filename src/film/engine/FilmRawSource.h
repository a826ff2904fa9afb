// FilmRawSource: turning a RAW file into the image that enters the film pipeline.
//
//   std::unique_ptr<FilmRawDeveloper> dev = makeLibRawDeveloper();
//   FilmSource s = dev->develop(canonicalPath, /*preview*/ true, stop);  // ≤ 3200 px, upright
//   validateSize(6000, 4000);                    // throws FilmRenderError above the limits
//   std::string stamp = filmFileStamp(path);     // changes whenever the file's version does
//
// Sources are neutral developments in linear sRGB (values outside 0...1 kept), alpha 1,
// turned upright once. The developer is an interface so the engine's cache can be tested
// with a counting stand-in.
#pragma once

#include "film/engine/ImageF.h"

#include <QSize>

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

namespace kerravine {

struct FilmSource {
    ImageF image;
    QSize size;  // the full-resolution frame, upright (5...8 exchange the sides of the native size)
    bool isRAW = true;
};

class FilmRawDeveloper {
public:
    virtual ~FilmRawDeveloper() = default;
    // `path` is resolved (no symbolic links) and was sniffed as RAW. A preview is reduced to at
    // most kPreviewSourceLimit on its long side; an export is the full frame. Throws
    // FilmRenderError, FileError or Cancelled.
    virtual FilmSource develop(const std::filesystem::path& path, bool preview, std::stop_token stop) = 0;
};

inline constexpr int kPreviewSourceLimit = 3200;

// LibRaw through the image source: half-size development for previews of frames whose long
// side is at least 4800 px, otherwise a full PPG demosaic; AHD for exports.
std::unique_ptr<FilmRawDeveloper> makeLibRawDeveloper();

// Passes sizes up to 32768 per side and 80,000,000 pixels; anything not positive and finite
// is unreadable, anything larger imageTooLarge.
void validateSize(double width, double height);

// "path|device:inode|size|modified|changed|created" of the file a path leads to (symbolic
// links followed, so an edited link target is a new version): equal texts are the same
// FileVersion. Throws FileError.
std::string filmFileStamp(const std::filesystem::path& path);

// The size whose long side is `limit` and whose short side is ⌊short · limit / long⌋ (at
// least 1), computed in integers so the long side is exactly the limit; `size` itself when it
// fits already.
QSize fitLongSide(QSize size, int limit);

}  // namespace kerravine
