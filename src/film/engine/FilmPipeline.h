// FilmPipeline: the film rendering of a developed source, and what it keeps between renders.
//
//   FilmPipeline pipeline;
//   ImageF print = pipeline.run(source, settings.validated(), grainSeed(path), stop);
//   // or, streaming the print row by row (an export):
//   FilmNegative n = pipeline.develop(std::move(sourcePtr), settings.validated(), seed, stop);
//   FilmPipelineKernels::printRow(n.density, y, n.print, rgba);
//
// Input and output are linear sRGB RGBA (alpha 1), same size. Stages: chromaticity, exposure
// cube and gain; halation; development (with interlayer coupling when colour separation is
// on and the stock is not monochrome); grain; negative cube, paper curve, paper cube. The
// optics of each stock and paper (spectral model, three cubes, curve table) are built once
// and kept; at most eight exist. The density is developed in the exposure's planes, which come
// from the plane pool (ImageF.h). Not thread-safe: the render engine runs one render at a time.
#pragma once

#include "film/engine/FilmGrain.h"
#include "film/engine/FilmPipelineKernels.h"
#include "film/engine/FilmSettings.h"
#include "film/engine/FilmSpectralModel.h"
#include "film/engine/ImageF.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kerravine {

// Wall-clock seconds of a render's stages, in order ("optics", "exposure", "halation",
// "interlayer" or "develop", "grain", "print"; stages not run are left out).
using FilmStageSeconds = std::vector<std::pair<std::string, double>>;

// Appends (name, seconds since the last lap or since it was made) at each lap.
class StageClock {
public:
    explicit StageClock(FilmStageSeconds& into);
    void lap(const char* name);

private:
    FilmStageSeconds& into_;
    std::chrono::steady_clock::time_point start_;
};

// The developed negative and what printing it needs (pointing into the pipeline's optics,
// which live as long as the pipeline).
struct FilmNegative {
    FilmPlanes density;
    FilmPrintStage print;
};

class FilmPipeline {
public:
    FilmPipeline();
    ~FilmPipeline();

    // The source is let go once the exposure is computed; when the caller holds no other
    // reference, its memory is given back row by row as the exposure is computed. Throws Cancelled, the cubes' errors or FilmSpatialException.
    FilmNegative develop(std::shared_ptr<const ImageF> source, const FilmSettings& validated, uint32_t seed,
                         std::stop_token stop);
    ImageF run(const ImageF& source, const FilmSettings& validated, uint32_t seed, std::stop_token stop);

    // The keys ("portra400/glossy") of the optics built so far, in key order.
    std::vector<std::string> opticsKeys() const;
    // The bytes of planes a render of width × height holds at once (six planes of floats: the
    // exposure, and the residual or halation's blurs beside it).
    static int64_t workingBytes(int width, int height) { return int64_t(width) * int64_t(height) * 6 * 4; }
    // The stages of the last develop (and run) so far.
    const FilmStageSeconds& lastStages() const { return stages_; }

private:
    struct Optics;
    const Optics& optics(const FilmSettings& settings, std::stop_token stop);

    std::map<std::string, std::unique_ptr<const Optics>> optics_;
    FilmStageSeconds stages_;
};

// The photo's grain seed: the first four bytes, big-endian, of the SHA-256 of its path with
// symbolic links resolved, so a link and its target grain alike.
uint32_t grainSeed(const std::filesystem::path& path);

// The stock's grain: the material profile's where there is one, else the stock's radii
// (color100 0.6/0.5/0.45, color400 1.1/0.95/0.8, mono400 2 µm, monochrome), cv 0.35 and the
// model's grain density; correlation 0.35 always.
FilmGrainParameters grainParameters(const FilmSpectralModel& model);

}  // namespace kerravine
