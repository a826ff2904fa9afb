/*
 * Copies the settings and replaces five numbers, leaving the other fields as given.
 */
#include "film/editor/FilmEditSettings.h"

#include <algorithm>
#include <cmath>

namespace kerravine {

static double clampedOr(double v, double fallback, double lo, double hi) {
    // Tested before the clamp because comparisons with NaN are false, so max and min would hand it
    // through.
    if (!std::isfinite(v)) return fallback;
    return std::min(std::max(v, lo), hi);
}

FilmSettings validatedForEditing(const FilmSettings& s) {
    FilmSettings v = s;
    v.exposure = clampedOr(s.exposure, 0, -3, 3);
    v.printExposure = clampedOr(s.printExposure, 0, -2, 2);
    v.grain = clampedOr(s.grain, 0.35, 0, 1);
    v.halation = clampedOr(s.halation, 0.2, 0, 1);
    v.colorSeparation = clampedOr(s.colorSeparation, 0.25, 0, 1);
    return v;
}

}  // namespace kerravine
