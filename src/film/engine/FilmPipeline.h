// FilmPipeline: the film rendering of a developed source, and what it keeps between renders.
//
//   FilmPipeline pipeline;
//   ImageF print = pipeline.run(source, settings.validated(), grainSeed(path), stop);
//
// Input and output are linear sRGB RGBA (alpha 1), same size. The optics of each stock and
// paper (spectral model, three lookup cubes, curve table) are built once and kept; at most
// eight exist. Not thread-safe: the render engine runs one render at a time.
#pragma once

#include "film/engine/FilmSettings.h"
#include "film/engine/ImageF.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

namespace kerravine {

class FilmPipeline {
public:
    FilmPipeline();
    ~FilmPipeline();

    // Throws Cancelled, FilmRenderError or the spatial effects' errors.
    ImageF run(const ImageF& source, const FilmSettings& validated, uint32_t seed, std::stop_token stop);

    // The keys ("portra400/glossy") of the optics built so far, in key order.
    std::vector<std::string> opticsKeys() const;

private:
    struct Optics;
    const Optics& optics(const FilmSettings& settings, std::stop_token stop);

    std::map<std::string, std::unique_ptr<const Optics>> optics_;
};

// The photo's grain seed: the first four bytes, big-endian, of the SHA-256 of its path with
// symbolic links resolved, so a link and its target grain alike.
uint32_t grainSeed(const std::filesystem::path& path);

}  // namespace kerravine
