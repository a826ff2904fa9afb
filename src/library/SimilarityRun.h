// What one similarity run of the model produces: exactly one member is set, the one of the
// method that ran.
#pragma once

#include "similarity/SimilarityEngine.h"

#include <QList>

#include <functional>
#include <memory>
#include <stop_token>
#include <optional>
#include <utility>

namespace kerravine {

struct VisualRunResult;  // the visual engine's result, kept opaque to the model's header
struct VisionScanServices;

struct CombinedSimilarityResult {
    std::optional<std::pair<QList<PhotoList>, int64_t>> exact;  // groups, unreadable count
    std::optional<SimilarityResult> near;
    std::shared_ptr<VisualRunResult> visual;
};

// The engines a run calls; empty members take the real ones (tests pass fakes).
struct SimilarityEngines {
    std::function<std::pair<QList<PhotoList>, int64_t>(const PhotoList&, const std::stop_token&)> exact;
    std::function<SimilarityResult(const PhotoList&, SimilarityLevel, const FingerprintCache&,
                                   const std::function<void(int64_t done, int64_t total)>& progress,
                                   const std::stop_token&)>
        near;
    // What the visual scan reaches outside itself (file versions, prints, distance, pool); the
    // scan itself always runs, at the model's concurrency.
    std::shared_ptr<const VisionScanServices> visual;
};

}  // namespace kerravine
