#include "film/engine/FilmMaterialProfile.h"

namespace kerravine {

std::string_view rawValue(MaterialEvidence evidence) {
    for (const auto& [e, raw] : kMaterialEvidences)
        if (e == evidence) return raw;
    return {};
}

std::optional<MaterialEvidence> materialEvidenceFromRaw(std::string_view raw) {
    for (const auto& [e, r] : kMaterialEvidences)
        if (r == raw) return e;
    return std::nullopt;
}

}  // namespace kerravine
