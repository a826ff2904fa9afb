// Training of the feature print's learned data on the fit split of the calibration corpus.
#pragma once

#include "CalibrationCorpus.h"
#include "similarity/visual/FeaturePrintModel.h"

#include <vector>

namespace kerravine::calibration {

struct TrainingOptions {
    FeaturePrintModelShape shape;
    int viewsPerSource = 100;   // the picture and random reframings, crops and gradings of it
    double whitening = 0.0;     // eigenvalue power of the image projection's scaling (0: none, 0.5: full)
    int localSamples = 150000;  // descriptors for the local projection and the codebook
};

// Learns a model from the fit split of `sources` only; deterministic for given inputs.
FeaturePrintModel trainModel(const std::vector<Source>& sources, const TrainingOptions& options);

}  // namespace kerravine::calibration
