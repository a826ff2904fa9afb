#include "film/engine/FilmPipelineKernels.h"

#include "film/engine/FilmContract.h"
#include "film/engine/FilmImageOps.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cmath>

namespace kerravine {

namespace {

constexpr int kLastTexel = FilmCurveTable::kSize - 1;
constexpr double kMidGrey = 0.18;
constexpr double kFloor = 1e-12;
constexpr float kInvLn10f = float(1 / 2.302585092994046);
constexpr float kLnMidGreyf = -1.714798428f;  // ln 0.18
constexpr float kTexelsPerDecadef = float(kLastTexel / 9.0);
constexpr float kScalef = float(FilmSpectralModel::kDensityScale);

// Comparisons, not std::clamp: NaN fails both and reads `low`.
inline double clampTo(double v, double low, double high) {
    const double l = v > low ? v : low;
    return l < high ? l : high;
}
inline float clampTo(float v, float low, float high) {
    const float l = v > low ? v : low;
    return l < high ? l : high;
}

inline double relativeLog(double e) { return std::log10(std::fmax(e, kFloor) / kMidGrey); }

double readTexels(const FilmCurveTable& curves, int channel, double position) {
    const double u = position - 0.5;
    const int i0 = int(std::floor(u));
    const int i1 = std::min(i0 + 1, kLastTexel);
    const double w = u - i0;
    const double a = curves.entries[std::size_t(i0)][std::size_t(channel)];
    const double b = curves.entries[std::size_t(i1)][std::size_t(channel)];
    return a + (b - a) * w;
}

// Fast path: relative log10 exposure in float, then the curve read at it. `u` is the table
// position minus the half texel, 0 ... 2047.
// Multiplications in place of divisions: the per-pixel passes are bound by this arithmetic.
inline float relativeLogF(float e) { return (std::log(std::fmax(e, 1e-12f)) - kLnMidGreyf) * kInvLn10f; }

inline float curveAtLog(const FilmCurveTable& curves, int channel, float log) {
    const float u = clampTo((log + 6.0f) * kTexelsPerDecadef, 0.0f, float(kLastTexel));
    const int i0 = int(u);
    const int i1 = std::min(i0 + 1, kLastTexel);
    const float w = u - float(i0);
    const float a = curves.entries[std::size_t(i0)][std::size_t(channel)];
    const float b = curves.entries[std::size_t(i1)][std::size_t(channel)];
    return a + (b - a) * w;
}

inline void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Cancelled();
}

// Runs fn(x, y) → void over every pixel, rows in parallel, the stop token checked per block.
template <typename Fn>
FilmPlanes mapPixels(int width, int height, const std::stop_token& stop, Fn&& fn) {
    FilmPlanes out = FilmPlanes::uninitialized(width, height);
    parallelRows(height, [&](int y0, int y1) {
        checkStop(stop);
        for (int y = y0; y < y1; ++y) {
            float* o[3] = {out[0].row(y), out[1].row(y), out[2].row(y)};
            for (int x = 0; x < width; ++x) fn(x, y, o);
        }
    });
    return out;
}

}  // namespace

Vec3d FilmPipelineKernels::chromaticity(const Vec3d& rgb) {
    const Vec3d c{std::fmax(rgb.x, 0.0), std::fmax(rgb.y, 0.0), std::fmax(rgb.z, 0.0)};
    const double peak = std::max({c.x, c.y, c.z});
    return c / std::fmax(peak, kFloor);
}

Vec3d FilmPipelineKernels::expose(const Vec3d& cubeOutput, const Vec3d& rgb, double gain, double tableScale) {
    const double peak = std::max({std::fmax(rgb.x, 0.0), std::fmax(rgb.y, 0.0), std::fmax(rgb.z, 0.0)});
    return cubeOutput * (peak * gain * tableScale);
}

double FilmPipelineKernels::curvePosition(double exposure) {
    return 0.5 + clampTo((relativeLog(exposure) + 6.0) / 9.0, 0.0, 1.0) * kLastTexel;
}

Vec3d FilmPipelineKernels::densityAt(const FilmCurveTable& curves, const Vec3d& exposure) {
    Vec3d d;
    for (int c = 0; c < 3; ++c) d[std::size_t(c)] = readTexels(curves, c, curvePosition(exposure[std::size_t(c)]));
    return d;
}

Vec3d FilmPipelineKernels::offNeutralDevelopment(const FilmCurveTable& curves, const Vec3d& light) {
    const double meanLog = (relativeLog(light.x) + relativeLog(light.y) + relativeLog(light.z)) / 3.0;
    const double neutral = kMidGrey * std::pow(10.0, meanLog);
    return densityAt(curves, light) - densityAt(curves, {neutral, neutral, neutral});
}

Vec3d FilmPipelineKernels::interlayer(const FilmCurveTable& curves, const Vec3d& light, const Vec3d& spreadResidual,
                                      double amount, double densityScale) {
    const Vec3d difference = spreadResidual * densityScale;
    Vec3d inhibited;
    for (std::size_t i = 0; i < 3; ++i) {
        const double inhibition =
            amount * (kCoupling[i][0] * difference.x + kCoupling[i][1] * difference.y + kCoupling[i][2] * difference.z);
        inhibited[i] = light[i] * std::pow(10.0, -inhibition);
    }
    return densityAt(curves, inhibited);
}

Vec3d FilmPipelineKernels::printPaper(const Vec3d& negative, double floorDensity, double densityRange, double slope,
                                      const Vec3d& calibration, double densityScale) {
    Vec3d out;
    for (std::size_t c = 0; c < 3; ++c) {
        const double logDose = -negative[c] * densityScale + calibration[c];
        const double density = floorDensity + densityRange / (1.0 + std::exp(-slope * logDose));
        out[c] = clampTo(density / densityScale, 0.0, 1.0);
    }
    return out;
}

FilmPlanes FilmPipelineKernels::exposurePass(const ImageF& source, const FilmLookupCube& exposureCube, double gain,
                                             std::stop_token stop) {
    const float scale = float(gain * kTableScale);
    return mapPixels(source.width(), source.height(), stop, [&](int x, int y, float* const* o) {
        const float* p = source.pixel(x, y);
        const float a = p[3];
        float rgb[3] = {0, 0, 0};
        if (a > 0)
            for (int c = 0; c < 3; ++c) rgb[c] = std::fmax(p[c] / a, 0.0f);
        const float peak = std::max({rgb[0], rgb[1], rgb[2]});
        const float inv = 1.0f / std::fmax(peak, 1e-12f);
        const std::array<float, 4> e = exposureCube.sample(rgb[0] * inv, rgb[1] * inv, rgb[2] * inv);
        const float brightness = peak * scale;
        for (int c = 0; c < 3; ++c) o[c][x] = e[std::size_t(c)] * brightness;
    });
}

FilmPlanes FilmPipelineKernels::developPass(const FilmPlanes& exposure, const FilmCurveTable& curves,
                                            std::stop_token stop) {
    return mapPixels(exposure.width(), exposure.height(), stop, [&](int x, int y, float* const* o) {
        for (int c = 0; c < 3; ++c) o[c][x] = curveAtLog(curves, c, relativeLogF(exposure[std::size_t(c)].at(x, y)));
    });
}

FilmPlanes FilmPipelineKernels::offNeutralPass(const FilmPlanes& exposure, const FilmCurveTable& curves,
                                               std::stop_token stop) {
    return mapPixels(exposure.width(), exposure.height(), stop, [&](int x, int y, float* const* o) {
        float log[3];
        for (int c = 0; c < 3; ++c) log[c] = relativeLogF(exposure[std::size_t(c)].at(x, y));
        // The neutral's relative log is the mean log itself: no round trip through 10^x.
        const float meanLog = (log[0] + log[1] + log[2]) / 3.0f;
        for (int c = 0; c < 3; ++c) o[c][x] = curveAtLog(curves, c, log[c]) - curveAtLog(curves, c, meanLog);
    });
}

FilmPlanes FilmPipelineKernels::interlayerPass(const FilmPlanes& exposure, const FilmPlanes& spreadResidual,
                                               const FilmCurveTable& curves, double amount, std::stop_token stop) {
    FILM_REQUIRE(spreadResidual.width() == exposure.width() && spreadResidual.height() == exposure.height(),
                 "the residual must match the exposure's size");
    float m[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = float(amount * kCoupling[i][j] * FilmSpectralModel::kDensityScale);
    return mapPixels(exposure.width(), exposure.height(), stop, [&](int x, int y, float* const* o) {
        const float r[3] = {spreadResidual[0].at(x, y), spreadResidual[1].at(x, y), spreadResidual[2].at(x, y)};
        for (int c = 0; c < 3; ++c) {
            // log10(light · 10^−inhibition) = log10(light) − inhibition.
            const float inhibition = m[c][0] * r[0] + m[c][1] * r[1] + m[c][2] * r[2];
            o[c][x] = curveAtLog(curves, c, relativeLogF(exposure[std::size_t(c)].at(x, y)) - inhibition);
        }
    });
}

void FilmPipelineKernels::printRow(const FilmPlanes& density, int y, const FilmPrintStage& stage, float* rgba) {
    FILM_REQUIRE(stage.negative && stage.paperCube, "the print stage needs both cubes");
    const float floorDensity = float(stage.paperMinimum), range = float(stage.paperRange);
    const float slope = float(stage.paperSlope);
    float calibration[3], scale[3], bias[3];
    for (std::size_t c = 0; c < 3; ++c) {
        calibration[c] = float(stage.calibration[c]);
        scale[c] = float(stage.reflectionRange[c]);
        bias[c] = float(stage.reflectionMinimum[c]);
    }
    const float* d[3] = {density[0].row(y), density[1].row(y), density[2].row(y)};
    const int width = density.width();
    for (int x = 0; x < width; ++x, rgba += 4) {
        const std::array<float, 4> n = stage.negative->sample(d[0][x], d[1][x], d[2][x]);
        float paper[3];
        for (int c = 0; c < 3; ++c) {
            const float logDose = -n[std::size_t(c)] * kScalef + calibration[c];
            const float pd = floorDensity + range / (1.0f + std::exp(-slope * logDose));
            paper[c] = clampTo(pd / kScalef, 0.0f, 1.0f);
        }
        const std::array<float, 4> v = stage.paperCube->sample(paper[0], paper[1], paper[2]);
        for (int c = 0; c < 3; ++c) rgba[c] = v[std::size_t(c)] * scale[c] + bias[c];
        rgba[3] = 1.0f;
    }
}

ImageF FilmPipelineKernels::printPass(const FilmPlanes& density, const FilmPrintStage& stage, std::stop_token stop) {
    ImageF out(density.width(), density.height());
    parallelRows(density.height(), [&](int y0, int y1) {
        checkStop(stop);
        for (int y = y0; y < y1; ++y) printRow(density, y, stage, out.row(y));
    });
    return out;
}

}  // namespace kerravine
