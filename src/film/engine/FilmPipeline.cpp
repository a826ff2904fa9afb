#include "film/engine/FilmPipeline.h"

#include "film/engine/FilmHalation.h"
#include "film/engine/FilmImageOps.h"
#include "film/engine/FilmLookupCube.h"
#include "film/engine/FilmMaterials.h"
#include "platform/Errors.h"
#include "platform/Sha256.h"

#include <algorithm>
#include <cmath>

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

FilmNegative FilmPipeline::develop(std::shared_ptr<const ImageF> source, const FilmSettings& s, uint32_t seed,
                                   std::stop_token stop) {
    const Optics& o = optics(s, stop);
    checkCancelled(stop);
    const FilmSpectralModel& m = o.model;
    const double filmMM = s.format == FilmFormat::mediumFormat ? 60 : 36;

    FilmPlanes exposure = FilmPipelineKernels::exposurePass(*source, o.exposure, std::exp2(s.exposure), stop);
    const int longSide = std::max(source->width(), source->height());
    source.reset();

    if (s.halation > 0) {
        const MaterialHalation& h = m.material ? m.material->halation : FilmMaterials::portra400().halation;
        applyHalation(exposure, filmMM, s.halation, FilmHalationParameters::from(h), stop);
    }

    FilmNegative negative;
    if (s.stock != FilmStock::mono400 && s.colorSeparation > 0) {
        FilmPlanes residual = FilmPipelineKernels::offNeutralPass(exposure, o.curves, stop);
        const double sigma = longSide / filmMM * 0.008;
        for (std::size_t c = 0; c < 3; ++c) {
            checkCancelled(stop);
            residual[c] = gaussianBlurPlane(residual[c], sigma);
        }
        negative.density = FilmPipelineKernels::interlayerPass(exposure, residual, o.curves, s.colorSeparation, stop);
    } else {
        negative.density = FilmPipelineKernels::developPass(exposure, o.curves, stop);
    }
    exposure = FilmPlanes();

    if (s.grain > 0) {
        const double minimum = m.material ? 0 : m.filmMinimum;
        applyGrain(negative.density, FilmSpectralModel::kDensityScale, Vec3d{minimum, minimum, minimum}, m.layerRange(),
                   filmMM, s.grain, grainParameters(m), seed, stop);
    }

    const double calibration = m.paperCalibration + s.printExposure * 0.3010299956639812;
    const Vec3d t = m.neutralTransmission;
    negative.print = FilmPrintStage{&o.negative,
                                    &o.paper,
                                    m.paperMinimum,
                                    m.paperRange,
                                    m.paperSlope,
                                    Vec3d{calibration - std::log10(t.x), calibration - std::log10(t.y),
                                          calibration - std::log10(t.z)},
                                    m.reflectionCubeMinimum(),
                                    m.reflectionCubeRange()};
    return negative;
}

ImageF FilmPipeline::run(const ImageF& source, const FilmSettings& validated, uint32_t seed, std::stop_token stop) {
    // Aliasing, not owning: the caller keeps the source alive for the call.
    const FilmNegative n = develop(std::shared_ptr<const ImageF>(&source, [](const ImageF*) {}), validated, seed, stop);
    return FilmPipelineKernels::printPass(n.density, n.print, stop);
}

uint32_t grainSeed(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) resolved = path.lexically_normal();
    const std::string& bytes = resolved.native();
    const Sha256Digest d = Sha256::of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | uint32_t(d[3]);
}

FilmGrainParameters grainParameters(const FilmSpectralModel& model) {
    FilmGrainParameters g;
    if (model.material) {
        g = FilmGrainParameters::from(model.material->grain);
    } else {
        switch (model.stock) {
        case FilmStock::color100: g.meanRadiusMicrometres = {0.6, 0.5, 0.45}; break;
        case FilmStock::color400: g.meanRadiusMicrometres = {1.1, 0.95, 0.8}; break;
        case FilmStock::mono400: g.meanRadiusMicrometres = {2.0, 2.0, 2.0}; break;
        case FilmStock::portra400: break;  // always has its profile
        }
        g.radiusCoefficientOfVariation = 0.35;
        g.densityAmount = model.grainDensity;
        g.isMonochrome = model.stock == FilmStock::mono400;
    }
    g.correlation = 0.35;
    return g;
}

}  // namespace kerravine
