// What the similarity commands share: the photos under a folder and the groups as JSON.
#pragma once

#include "similarity/SimilarityTypes.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace kerravine::bench {

// Regular files below `root` whose extension names a JPEG, PNG, TIFF or HEIC, with absolute
// paths. Folders that cannot be read are named on standard error and passed over.
PhotoList imagesUnder(const std::filesystem::path& root);

// "strict", "balanced" or "loose" in any letter case.
std::optional<SimilarityLevel> levelFromOption(const std::string& text);

// [[anchor path, member path, ...], ...]
nlohmann::json groupsJson(const QList<SimilarityGroup>& groups);

}  // namespace kerravine::bench
