// The editor's clamp of film settings and its defaults.
//
//   FilmSettings s = validatedForEditing(fromTheControls);   // every number finite, in range
//
// Narrower than FilmSettings::validated for the two exposures: the editor never stores,
// previews or exports an exposure outside -3...3 EV or a print exposure outside -2...2 EV.
#pragma once

#include "film/engine/FilmSettings.h"

namespace kerravine {

// Non-finite numbers take their default (0, 0, 0.35, 0.2, 0.25), then each is clamped.
FilmSettings validatedForEditing(const FilmSettings& settings);

// The editor's defaults: FilmSettings().
inline FilmSettings defaultEditorSettings() { return FilmSettings(); }

}  // namespace kerravine
