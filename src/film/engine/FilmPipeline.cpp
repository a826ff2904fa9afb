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

StageClock::StageClock(FilmStageSeconds& into) : into_(into), start_(std::chrono::steady_clock::now()) {}

void StageClock::lap(const char* name) {
    const auto now = std::chrono::steady_clock::now();
    into_.emplace_back(name, std::chrono::duration<double>(now - start_).count());
    start_ = now;
}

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
    stages_.clear();
    StageClock opticsClock(stages_);
    const Optics& o = optics(s, stop);
    opticsClock.lap("optics");
    checkCancelled(stop);
    const FilmSpectralModel& m = o.model;
    const double filmMM = s.format == FilmFormat::mediumFormat ? 60 : 36;

    StageClock clock(stages_);
    // A source held by nobody else (an export's) gives its memory back row by row.
    FilmPlanes exposure =
        source.use_count() == 1
            ? FilmPipelineKernels::exposurePassReleasing(*source, o.exposure, std::exp2(s.exposure), stop)
            : FilmPipelineKernels::exposurePass(*source, o.exposure, std::exp2(s.exposure), stop);
    const int longSide = std::max(source->width(), source->height());
    source.reset();
    clock.lap("exposure");

    if (s.halation > 0) {
        const MaterialHalation& h = m.material ? m.material->halation : FilmMaterials::portra400().halation;
        applyHalation(exposure, filmMM, s.halation, FilmHalationParameters::from(h), stop);
        clock.lap("halation");
    }

    // The density is developed in the exposure's own planes.
    if (s.stock != FilmStock::mono400 && s.colorSeparation > 0) {
        const double sigma = longSide / filmMM * 0.008;
        if (blurNeedsBoxes(sigma)) {
            FilmPlanes residual = FilmPipelineKernels::offNeutralPass(exposure, o.curves, stop);
            for (std::size_t c = 0; c < 3; ++c) {
                checkCancelled(stop);
                residual[c] = gaussianBlurPlane(residual[c], sigma);
            }
            exposure = FilmPipelineKernels::interlayerPass(exposure, residual, o.curves, s.colorSeparation, stop);
        } else {
            // The residual's vertical blur runs inside the interlayer pass, row by row, and only a
            // window of the residual is held.
            FilmPipelineKernels::offNeutralInterlayerInPlace(exposure, o.curves, gaussianTaps(sigma), s.colorSeparation,
                                                             stop);
        }
        clock.lap("interlayer");
    } else {
        FilmPipelineKernels::developInPlace(exposure, o.curves, stop);
        clock.lap("develop");
    }
    FilmNegative negative;
    negative.density = std::move(exposure);

    if (s.grain > 0) {
        const double minimum = m.material ? 0 : m.filmMinimum;
        applyGrain(negative.density, FilmSpectralModel::kDensityScale, Vec3d{minimum, minimum, minimum}, m.layerRange(),
                   filmMM, s.grain, grainParameters(m), seed, stop);
        clock.lap("grain");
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
    // Not owning: the caller keeps the source alive for the call, and keeps it (the second
    // reference stops develop from giving its memory back).
    const std::shared_ptr<const ImageF> held(&source, [](const ImageF*) {});
    const FilmNegative n = develop(held, validated, seed, stop);
    StageClock clock(stages_);
    ImageF print = FilmPipelineKernels::printPass(n.density, n.print, stop);
    clock.lap("print");
    return print;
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
