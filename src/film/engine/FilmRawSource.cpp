#include "film/engine/FilmRawSource.h"

#include "film/engine/FilmImageOps.h"
#include "film/engine/FilmRenderError.h"
#include "platform/Errors.h"
#include "platform/FileVersion.h"
#include "platform/image/Orientation.h"
#include "platform/image/RawDevelopment.h"
#include "platform/image/TiffProbe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <utility>

namespace kerravine {

namespace {

// Native long sides from here on are developed at half size for a preview: the result is at
// least 2400 px, well above the 1600 px shown.
constexpr int kHalfSizeFrom = 4800;

// Linear camera values to linear sRGB, upright, alpha 1. Walked in bands of source rows, each
// band given back to the system once converted, so the float image grows into the memory the
// development leaves.
ImageF toUprightSrgb(const image::LinearRawBuffer& b) {
    // Where each stored pixel lands, in floats of the upright image.
    const image::OrientationMap place = image::storedToUpright(b.orientation, b.width, b.height);
    const bool swaps = image::orientationSwapsSides(b.orientation);
    ImageF out = ImageF::uninitialized(swaps ? b.height : b.width, swaps ? b.width : b.height);
    const std::ptrdiff_t stride = out.width();
    float m[3][4];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = b.cameraToSrgb[r][c] / 65535.0f;
    const auto convert = [&](const uint16_t* p, float* o) {
        if (b.colors == 1) {
            o[0] = o[1] = o[2] = p[0] / 65535.0f;
        } else {
            for (int r = 0; r < 3; ++r) {
                float v = 0;
                for (int c = 0; c < b.colors; ++c) v += m[r][c] * float(p[c]);
                o[r] = v;
            }
        }
        o[3] = 1;
    };
    const auto placeOf = [&](int sx, int sy) { return out.pixel(place.mapX(sx, sy), place.mapY(sx, sy)); };
    constexpr int kBand = 16;
    tbb::parallel_for(tbb::blocked_range<int>(0, b.height, kBand), [&](const tbb::blocked_range<int>& band) {
        const int s0 = band.begin(), s1 = band.end();
        if (!swaps) {
            // A source row is an output row, walked forwards or backwards.
            const std::ptrdiff_t step = 4 * place.xStep(stride);
            for (int sy = s0; sy < s1; ++sy) {
                float* o = placeOf(0, sy);
                const uint16_t(*p)[4] = b.pixels + std::ptrdiff_t(sy) * b.width;
                for (int sx = 0; sx < b.width; ++sx, o += step) convert(p[sx], o);
            }
        } else {
            // A source column is part of an output row: the band's rows give a run of it.
            const std::ptrdiff_t step = 4 * place.yStep(stride);
            for (int sx = 0; sx < b.width; ++sx) {
                float* o = placeOf(sx, s0);
                for (int sy = s0; sy < s1; ++sy, o += step) convert(b.pixels[std::ptrdiff_t(sy) * b.width + sx], o);
            }
        }
        b.releaseRows(s0, s1);
    });
    return out;
}

class LibRawDeveloper : public FilmRawDeveloper {
public:
    FilmSource develop(const std::filesystem::path& path, bool preview, std::stop_token stop) override {
        image::LinearRawOptions options;
        options.stop = stop;
        options.checkNativeSize = [&](int width, int height) {
            validateSize(width, height);
            if (preview) {
                options.halfSize = std::max(width, height) >= kHalfSizeFrom;
                options.quality = options.halfSize ? -1 : 2;
            }
        };
        FilmSource source;
        try {
            image::developLinearRaw(path, options, [&](const image::LinearRawBuffer& b) {
                checkCancelled(stop);
                const bool swap = image::orientationSwapsSides(b.orientation);
                source.size = swap ? QSize(b.nativeHeight, b.nativeWidth) : QSize(b.nativeWidth, b.nativeHeight);
                source.image = toUprightSrgb(b);
            });
        } catch (const image::RawDevelopError& e) {
            switch (e.problem()) {
            case image::RawProblem::unsupported:
                // A TIFF that names no camera and is no DNG is an ordinary image, not a RAW
                // LibRaw lacks.
                if (image::isPlainTiff(path)) throw FilmRenderError(FilmRenderError::rawRequired);
                throw FilmRenderError(FilmRenderError::unsupportedRAW);
            case image::RawProblem::tooLarge: throw FilmRenderError(FilmRenderError::imageTooLarge);
            case image::RawProblem::unreadable: break;
            }
            throw FilmRenderError(FilmRenderError::unreadable);
        } catch (const std::bad_alloc&) {
            throw FilmRenderError(FilmRenderError::unreadable);
        }
        if (source.image.empty()) throw FilmRenderError(FilmRenderError::unsupportedRAW);
        if (preview) {
            const QSize fitted = fitLongSide(QSize(source.image.width(), source.image.height()), kPreviewSourceLimit);
            if (fitted != QSize(source.image.width(), source.image.height())) {
                checkCancelled(stop);
                source.image = resizeLanczos3(source.image, fitted.width(), fitted.height());
            }
        }
        return source;
    }
};

}  // namespace

std::unique_ptr<FilmRawDeveloper> makeLibRawDeveloper() { return std::make_unique<LibRawDeveloper>(); }

void validateSize(double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0))
        throw FilmRenderError(FilmRenderError::unreadable);
    if (width > 32768 || height > 32768 || width * height > 80'000'000)
        throw FilmRenderError(FilmRenderError::imageTooLarge);
}

std::string filmFileStamp(const std::filesystem::path& path) {
    // The platform's file version, status change time included: a file overwritten in place
    // with its old size and modification time (cp -p, rsync -a) is a new version.
    const FileVersion v = FileVersion::read(path, FileVersion::Links::follow);
    const auto time = [](const std::optional<FileTime>& t) {
        return t ? std::to_string(t->seconds) + "." + std::to_string(t->nanoseconds) : std::string("-");
    };
    return path.native() + "|" + std::to_string(v.device) + ":" + std::to_string(v.inode) + "|" +
           std::to_string(v.size) + "|" + time(v.modified) + "|" + time(v.changed) + "|" + time(v.created);
}

QSize fitLongSide(QSize size, int limit) {
    const int64_t w = size.width(), h = size.height();
    const int64_t longSide = std::max(w, h);
    if (longSide <= limit || longSide <= 0) return size;
    const auto shortSide = [&](int64_t s) { return int(std::max<int64_t>(1, s * limit / longSide)); };
    return w >= h ? QSize(limit, shortSide(h)) : QSize(shortSide(w), limit);
}

}  // namespace kerravine
