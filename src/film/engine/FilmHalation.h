// FilmHalation: the glow bright areas spread around themselves on film. Per layer, a fraction
// of the exposure is replaced by a blend of a narrow (core) and a wide (tail) Gaussian blur of
// that same layer, their widths in micrometres on the film. Works on the linear exposure
// planes (pass A's output), in place; light is moved, never added: a uniform image stays
// uniform (edges replicate).
//
//   FilmHalationParameters p = FilmHalationParameters::from(FilmMaterials::portra400().halation);
//   bool changed = applyHalation(exposure, 36.0, settings.halation, p, stop);  // throws
//
// Only the channel being scattered is blurred (two single-plane blurs per layer at most; a
// tail weight of 0 or 1 needs one). Stateless; call from any thread.
#pragma once

#include "film/engine/FilmMaterialProfile.h"
#include "film/engine/ImageF.h"
#include "film/engine/Vec3d.h"

#include <stop_token>

namespace kerravine {

struct FilmHalationParameters {
    Vec3d scatteringFraction;    // share of each layer's exposure that is scattered
    Vec3d coreSigmaMicrometres;  // near scatter, on the film
    Vec3d tailSigmaMicrometres;  // far scatter, on the film
    Vec3d tailWeight;            // 0 all core, 1 all tail

    static FilmHalationParameters from(const MaterialHalation& h);

    // Per channel: fraction NaN, infinite or negative → 0, else at most 0.5; core non-finite → 8,
    // then 0.1 ... 150; tail non-finite → 35, then the channel's core ... 500; weight
    // non-finite → 0.2, then 0 ... 1.
    FilmHalationParameters validated() const;
};

// The blur widths in pixels for an image of width × height on a film whose long edge is
// `filmLongEdgeMM`: pixels per micrometre = larger side / (edge · 1000). Parameters validated.
struct HalationRadii {
    double pixelsPerMicrometre = 0;
    Vec3d corePixels;
    Vec3d tailPixels;
};
HalationRadii halationRadii(int width, int height, double filmLongEdgeMM, const FilmHalationParameters& parameters);

// amount: finite and ≥ 0, at most 1; anything else is 0. When amount × every validated
// fraction is 0 the planes are left untouched and false comes back, with no geometry check.
// Otherwise the geometry is checked (FilmSpatialException invalidGeometry), each scattered
// channel becomes (1 − f)·e + f·(core + (tail − core)·weight), and true comes back.
// Throws Cancelled between blurs and row blocks when `stop` is requested.
bool applyHalation(FilmPlanes& exposure, double filmLongEdgeMM, double amount, const FilmHalationParameters& parameters,
                   std::stop_token stop = {});

}  // namespace kerravine
