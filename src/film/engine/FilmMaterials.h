// FilmMaterials: the built-in film material profiles.
//
//   const FilmMaterialProfile& p = FilmMaterials::portra400();
//   double logE = p.neutralLogExposure;   // about -1.5737
//
// A profile is built on first use, once per process, safely under concurrent first use, and
// never changes afterwards; the reference stays valid for the life of the process. Built-in
// tables that failed validation would be a programming error: the process stops.
#pragma once

#include "film/engine/FilmMaterialProfile.h"

#include <string_view>

namespace kerravine::FilmMaterials {

// Where the published numbers of the Portra 400 study come from: the maker's technical data
// sheet, publication E-4050. Stored in every provenance record that cites it.
inline constexpr std::string_view kPortra400DataSheetURL =
    "https://imaging.kodakalaris.com/sites/default/files/files/products/e4050_portra_400.pdf";

// A study of Kodak Portra 400: curves and sensitivities estimated from the data sheet; dyes,
// grain and halation are model assumptions.
const FilmMaterialProfile& portra400();

}  // namespace kerravine::FilmMaterials
