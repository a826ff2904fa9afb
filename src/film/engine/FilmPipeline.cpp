#include "film/engine/FilmPipeline.h"

#include "film/engine/FilmLookupCube.h"
#include "film/engine/FilmSpectralModel.h"
#include "platform/Errors.h"
#include "platform/Sha256.h"

#include <optional>

namespace kerravine {

struct FilmPipeline::Optics {
    FilmSpectralModel model;
    FilmLookupCube negative;
    FilmLookupCube paper;
    FilmLookupCube exposure;
    FilmCurveTable curves;
};

FilmPipeline::FilmPipeline() = default;
FilmPipeline::~FilmPipeline() = default;

const FilmPipeline::Optics& FilmPipeline::optics(const FilmSettings& settings, std::stop_token stop) {
    const std::string key = std::string(rawValue(settings.stock)) + "/" + std::string(rawValue(settings.paper));
    if (auto it = optics_.find(key); it != optics_.end()) return *it->second;
    FilmSpectralModel model = FilmSpectralModel::make(settings.stock, settings.paper);
    constexpr int d = FilmSpectralModel::kCubeDimension;
    FilmLookupCube negative(model.opticalCube(false, stop), d);
    FilmLookupCube paper(model.opticalCube(true, stop), d);
    FilmLookupCube exposure(model.exposureCube(stop), d);
    FilmCurveTable curves = model.densityCurveImage();
    auto built = std::make_unique<const Optics>(
        Optics{std::move(model), std::move(negative), std::move(paper), std::move(exposure), curves});
    return *optics_.emplace(key, std::move(built)).first->second;
}

std::vector<std::string> FilmPipeline::opticsKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, value] : optics_) keys.push_back(key);
    return keys;
}

ImageF FilmPipeline::run(const ImageF& source, const FilmSettings& validated, uint32_t seed, std::stop_token stop) {
    (void)validated;
    (void)seed;
    checkCancelled(stop);
    // The film stages join here as the kernels arrive; until then the print is the source.
    return source;
}

uint32_t grainSeed(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) resolved = path.lexically_normal();
    const std::string& bytes = resolved.native();
    const Sha256Digest d = Sha256::of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | uint32_t(d[3]);
}

}  // namespace kerravine
