// What one similarity run of the model produces: exactly one member is set, the one of the
// method that ran.
#pragma once

#include "similarity/SimilarityEngine.h"

#include <QList>

#include <memory>
#include <optional>
#include <utility>

namespace kerravine {

struct VisualRunResult;  // the visual engine's result, kept opaque to the model's header

struct CombinedSimilarityResult {
    std::optional<std::pair<QList<PhotoList>, int64_t>> exact;  // groups, unreadable count
    std::optional<SimilarityResult> near;
    std::shared_ptr<VisualRunResult> visual;
};

}  // namespace kerravine
