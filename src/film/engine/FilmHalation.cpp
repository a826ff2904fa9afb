#include "film/engine/FilmHalation.h"

#include "film/engine/FilmImageOps.h"
#include "film/engine/FilmSpatialError.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cmath>

namespace kerravine {

namespace {

// Amounts: finite and not negative, at most 1; anything else 0.
double clampAmount(double amount) { return std::isfinite(amount) && amount >= 0 ? std::min(amount, 1.0) : 0.0; }

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

FilmHalationParameters FilmHalationParameters::from(const MaterialHalation& h) {
    return {h.scatteringFraction, h.coreSigmaMicrometres, h.tailSigmaMicrometres, h.tailWeight};
}

FilmHalationParameters FilmHalationParameters::validated() const {
    FilmHalationParameters v;
    for (std::size_t c = 0; c < 3; ++c) {
        const double f = scatteringFraction[c];
        v.scatteringFraction[c] = std::isfinite(f) && f >= 0 ? std::min(f, 0.5) : 0.0;
        const double core = finiteOr(coreSigmaMicrometres[c], 8);
        v.coreSigmaMicrometres[c] = core < 0.1 ? 0.1 : (core >= 150 ? 150 : core);
        const double tail = finiteOr(tailSigmaMicrometres[c], 35);
        v.tailSigmaMicrometres[c] = std::min(std::max(tail, v.coreSigmaMicrometres[c]), 500.0);
        v.tailWeight[c] = std::clamp(finiteOr(tailWeight[c], 0.2), 0.0, 1.0);
    }
    return v;
}

HalationRadii halationRadii(int width, int height, double filmLongEdgeMM, const FilmHalationParameters& parameters) {
    const FilmHalationParameters p = parameters.validated();
    HalationRadii r;
    r.pixelsPerMicrometre = double(std::max(width, height)) / (filmLongEdgeMM * 1000.0);
    r.corePixels = p.coreSigmaMicrometres * r.pixelsPerMicrometre;
    r.tailPixels = p.tailSigmaMicrometres * r.pixelsPerMicrometre;
    return r;
}

bool applyHalation(FilmPlanes& exposure, double filmLongEdgeMM, double amount, const FilmHalationParameters& parameters,
                   std::stop_token stop) {
    const FilmHalationParameters p = parameters.validated();
    const Vec3d fraction = p.scatteringFraction * clampAmount(amount);
    if (fraction.x == 0 && fraction.y == 0 && fraction.z == 0) return false;
    validateSpatialGeometry(exposure.width(), exposure.height(), filmLongEdgeMM);
    const HalationRadii radii = halationRadii(exposure.width(), exposure.height(), filmLongEdgeMM, p);

    for (std::size_t c = 0; c < 3; ++c) {
        if (fraction[c] == 0) continue;
        checkCancelled(stop);
        PlaneF& e = exposure[c];
        const float w = float(p.tailWeight[c]);
        // A weight of 0 or 1 leaves one of the two blurs unused.
        const PlaneF core = w < 1 ? gaussianBlurPlane(e, radii.corePixels[c]) : PlaneF();
        checkCancelled(stop);
        const PlaneF tail = w > 0 ? gaussianBlurPlane(e, radii.tailPixels[c]) : PlaneF();
        const float f = float(fraction[c]);
        const int width = e.width();
        parallelRows(e.height(), [&](int y0, int y1) {
            checkCancelled(stop);
            for (int y = y0; y < y1; ++y) {
                float* o = e.row(y);
                const float* k = core.empty() ? nullptr : core.row(y);
                const float* t = tail.empty() ? nullptr : tail.row(y);
                for (int x = 0; x < width; ++x) {
                    const float kc = k ? k[x] : t[x];
                    const float tc = t ? t[x] : kc;
                    const float scattered = kc + (tc - kc) * w;
                    o[x] = (1.0f - f) * o[x] + f * scattered;
                }
            }
        });
    }
    return true;
}

}  // namespace kerravine
