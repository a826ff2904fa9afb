#include "similarity/visual/VisionSimilarityEngine.h"

#include "platform/image/ImageSource.h"
#include "similarity/VisualFingerprint.h"

#include <cmath>

namespace kerravine::VisionSimilarityEngine {

namespace {

Error lowDetailError() { return Error(kDomain, kLowDetailCode, kLowDetailText); }

}  // namespace

std::array<double, 1024> detailSamples(const QImage& upright) {
    const Canvas canvas = canvasFromImage(upright);
    std::array<double, 1024> samples{};
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint8_t* px = &canvas[i * 4];
        samples[i] = 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
    }
    return samples;
}

double detailDeviation(std::span<const double, 1024> samples) {
    double sum = 0;
    for (double v : samples) sum += v;
    const double mean = sum / 1024.0;
    double squares = 0;
    for (double v : samples) squares += (v - mean) * (v - mean);
    return std::sqrt(squares / 1024.0);
}

bool hasEnoughDetail(double deviation) { return !(deviation / 255.0 < kMinDetail); }

FeaturePrintPtr feature(const QImage& upright, const std::stop_token& token) {
    checkCancelled(token);
    if (upright.isNull()) throw image::ImageError(static_cast<int>(FileProblem::corruptFile), "The file is not a readable image.");
    if (!hasEnoughDetail(detailDeviation(detailSamples(upright)))) throw lowDetailError();
    FeaturePrintPtr print = FeaturePrint::fromImage(upright);
    checkCancelled(token);
    // Checked here, so one bad print is that photo's failure and never reaches a distance.
    if (!print || !print->isValid()) throw Error("Kerravine", static_cast<int>(FileProblem::unsupported), kUnsupportedText);
    return print;
}

FeaturePrintPtr feature(const FileUrl& url, const std::stop_token& token) {
    checkCancelled(token);
    QImage rendition;
    try {
        rendition = image::reducedUpright(url.fsPath(), kFeatureWorkingSize, image::Alpha::overWhite);
    } catch (const image::ImageError& e) {
        // Content that is no image we read is a corrupt file to this method.
        if (e.code() != static_cast<int>(FileProblem::unsupported)) throw;
        throw image::ImageError(static_cast<int>(FileProblem::corruptFile), e.what());
    }
    return feature(rendition, token);
}

float checkedDistance(float value) {
    if (!std::isfinite(value) || value < 0.0f) throw Error("Kerravine", static_cast<int>(FileProblem::corruptFile), kBadDistanceText);
    return value == 0.0f ? 0.0f : value;  // -0 becomes 0
}

float distance(const FeaturePrint& a, const FeaturePrint& b, const std::stop_token& token) {
    checkCancelled(token);
    return checkedDistance(featureDistance(a, b));
}

}  // namespace kerravine::VisionSimilarityEngine
