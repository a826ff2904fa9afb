// FilmMaterialProfile: one negative film stock described by physical data, with a provenance
// record per component saying where the numbers come from and how far to trust them.
// Plain values, built in code (FilmMaterials), never read from or written to a file.
//
// Layers are in channel order: red-sensitive (cyan-forming), green-sensitive
// (magenta-forming), blue-sensitive (yellow-forming); Vec3d fields use the same order.
#pragma once

#include "film/engine/MonotoneCurve.h"
#include "film/engine/SampledSpectrum.h"
#include "film/engine/Vec3d.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kerravine {

enum class MaterialEvidence { publishedValue, graphEstimate, modelAssumption };

inline constexpr std::array<std::pair<MaterialEvidence, std::string_view>, 3> kMaterialEvidences{{
    {MaterialEvidence::publishedValue, "publishedValue"},
    {MaterialEvidence::graphEstimate, "graphEstimate"},
    {MaterialEvidence::modelAssumption, "modelAssumption"},
}};

std::string_view rawValue(MaterialEvidence evidence);
std::optional<MaterialEvidence> materialEvidenceFromRaw(std::string_view raw);  // exact match

struct MaterialProvenance {
    std::string component;                 // which part of the profile the record covers
    MaterialEvidence evidence = MaterialEvidence::modelAssumption;
    std::optional<std::string> sourceURL;  // absent for model assumptions
    std::optional<int> sourcePage;         // absent for model assumptions
    std::string conditions;                // when the source numbers hold, or who assumed them
    std::string uncertainty;               // how far they can be trusted
};

struct MaterialGrain {
    Vec3d meanRadiusMicrometres;
    double radiusCoefficientOfVariation = 0;  // of the lognormal grain radius
    double densityAmount = 0;  // density fluctuation's deviation at half coverage, vanishing pixel
    bool isMonochrome = false;  // all layers share one grain field
    MaterialProvenance provenance;
};

struct MaterialHalation {
    Vec3d scatteringFraction;    // share of each layer's exposure scattered back
    Vec3d coreSigmaMicrometres;  // near scatter, on the film
    Vec3d tailSigmaMicrometres;  // far scatter, on the film
    Vec3d tailWeight;            // share of the tail in the scattered light
    MaterialProvenance provenance;
};

struct FilmMaterialLayer {
    std::string name;
    SampledSpectrum sensitivity;   // relative, linear, not normalised, over nanometres
    MonotoneCurve characteristic;  // density over log10 exposure in lux-seconds
    SampledSpectrum dyeAbsorption;  // relative absorption of the layer's dye
};

struct FilmMaterialProfile {
    std::string id;
    std::string title;
    int isoSpeed = 0;
    std::vector<FilmMaterialLayer> layers;
    SampledSpectrum baseDensity;     // film base, fog and masking, over nanometres
    double neutralLogExposure = 0;   // log10 lux-seconds a neutral mid-grey receives
    MaterialGrain grain;
    MaterialHalation halation;
    std::vector<MaterialProvenance> provenance;  // one per component
};

}  // namespace kerravine
