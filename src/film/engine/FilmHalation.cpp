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

// Rows per band of the fused vertical passes: both blurs' band buffers stay in L2.
constexpr int kBandRows = 8;

// One row of halation: the exposure blended with the scattered light, core and tail mixed by
// w. `k` or `t` may be the exposure row itself (a blur too narrow to do anything).
FILM_VECTOR_CLONES void blendRow(float* o, const float* k, const float* t, float w, float f, int n) {
    for (int x = 0; x < n; ++x) {
        const float kc = k[x], tc = t[x];
        const float scattered = kc + (tc - kc) * w;
        o[x] = (1.0f - f) * o[x] + f * scattered;
    }
}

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
        const float f = float(fraction[c]);
        // A weight of 0 or 1 leaves one of the two blurs unused.
        const double coreSigma = w < 1 ? radii.corePixels[c] : -1;
        const double tailSigma = w > 0 ? radii.tailPixels[c] : -1;
        const std::vector<float> coreTaps = gaussianTaps(coreSigma), tailTaps = gaussianTaps(tailSigma);
        const bool fused = !blurNeedsBoxes(coreSigma) && !blurNeedsBoxes(tailSigma);
        // The fused path keeps only the horizontal passes as planes and blends each row of the
        // vertical passes straight into the exposure (each pixel reads only itself there). Without
        // taps a blur is the identity; wide blurs take the whole-plane path.
        PlaneF coreAcross, tailAcross, coreFull, tailFull;
        if (fused) {
            if (!coreTaps.empty()) coreAcross = blurAcross(e, coreTaps);
            checkCancelled(stop);
            if (!tailTaps.empty()) tailAcross = blurAcross(e, tailTaps);
        } else {
            if (w < 1) coreFull = gaussianBlurPlane(e, coreSigma);
            checkCancelled(stop);
            if (w > 0) tailFull = gaussianBlurPlane(e, tailSigma);
        }
        const int width = e.width();
        parallelRows(e.height(), [&](int y0, int y1) {
            checkCancelled(stop);
            // Rows [b0, b1) of one blur: its own band of the vertical pass (column strips, so
            // the rows the taps reach stay in cache), the whole blurred plane, or the exposure.
            std::vector<float> coreBand, tailBand;
            const auto band = [&](bool used, const PlaneF& full, const PlaneF& across, const std::vector<float>& taps,
                                  std::vector<float>& buffer, int b0, int b1) -> const float* {
                if (!used) return nullptr;
                if (!fused) return full.row(b0);
                if (taps.empty()) return e.row(b0);
                buffer.resize(std::size_t(b1 - b0) * std::size_t(width));
                blurDownRows(across, taps, b0, b1, buffer.data());
                return buffer.data();
            };
            for (int b0 = y0; b0 < y1; b0 += kBandRows) {
                const int b1 = std::min(y1, b0 + kBandRows);
                const float* k = band(w < 1, coreFull, coreAcross, coreTaps, coreBand, b0, b1);
                const float* t = band(w > 0, tailFull, tailAcross, tailTaps, tailBand, b0, b1);
                // One blur unused: the other stands for both (kc + (tc − kc)·w with tc = kc).
                if (!k) k = t;
                if (!t) t = k;
                for (int y = b0; y < b1; ++y) {
                    const std::size_t offset = std::size_t(y - b0) * std::size_t(width);
                    blendRow(e.row(y), k + offset, t + offset, w, f, width);
                }
            }
        }, kBandRows);
    }
    return true;
}

}  // namespace kerravine
