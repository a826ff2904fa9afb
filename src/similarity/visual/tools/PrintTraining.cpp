/*
 * Trains the model behind the prints from the fit part alone, so that held-out sources stay
 * unseen. Each source is widened into several views, whose local descriptors yield a first
 * projection and cluster centres. With those in the model the views are aggregated, and a second
 * projection over the aggregates is whitened and scaled. Each step reads what the one before it
 * stored, so their order is fixed.
 */
#include "PrintTraining.h"

#include "similarity/visual/FeaturePrint.h"

#include <QTransform>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>

namespace kerravine::calibration {

namespace {

uint32_t seedOf(const QString& name) { return fnv1a(name) ^ 0x7a11u; }  // other seeds than the measured variants'

// A random reframing: a window of 45-100 % per side, sometimes turned a little.
QImage reframe(const QImage& in, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    // The height follows the width within 15 % and is then held to 0.4 to 1.0: a width of 0.45
    // with factor 0.85 gives 0.3825, raised to 0.4.
    const double keepW = 0.45 + 0.55 * u(rng), keepH = std::clamp(keepW * (0.85 + 0.3 * u(rng)), 0.4, 1.0);
    const int w = std::max(16, int(in.width() * keepW)), h = std::max(16, int(in.height() * keepH));
    QImage out = in.copy(int((in.width() - w) * u(rng)), int((in.height() - h) * u(rng)), w, h);
    if (u(rng) < 0.3) out = out.transformed(QTransform().rotate(6 * u(rng) - 3), Qt::SmoothTransformation);
    return out;
}

std::vector<QImage> views(const QImage& image, const QString& name, int count) {
    std::vector<QImage> out{image};
    std::mt19937 rng(seedOf(name));
    for (int i = 1; i < count; ++i) {
        // Odd places walk through the classes: 1, 3 and 5 give sameShot, sameMoment and sameScene,
        // and 7 starts again. Even places take a reframing, and place 0 is the picture itself.
        if (i % 2) out.push_back(makeVariant(image, VariantClass(i / 2 % kVariantClasses), seedOf(name) + uint32_t(i)));
        else out.push_back(reframe(image, rng));
    }
    return out;
}

// Descriptors of windows with some structure, drawn evenly.
opencv::Rows sampleRows(const std::vector<opencv::LocalDescriptors>& all, int count, uint32_t seed) {
    std::vector<std::pair<size_t, int>> index;
    for (size_t v = 0; v < all.size(); ++v)
        for (int r = 0; r < all[v].rows.rows; ++r)
            if (all[v].contrast[size_t(r)] >= 2.0f) index.emplace_back(v, r);
    std::mt19937 rng(seed);
    std::shuffle(index.begin(), index.end(), rng);
    index.resize(std::min(index.size(), size_t(count)));
    // The shuffle and cut choose the rows; sorting puts the chosen ones back in view and row
    // order. all must not be empty, as its first entry supplies the column count.
    std::sort(index.begin(), index.end());
    opencv::Rows out;
    out.cols = all.front().rows.cols;
    for (const auto& [v, r] : index) {
        const float* row = all[v].rows.row(r);
        out.data.insert(out.data.end(), row, row + out.cols);
        ++out.rows;
    }
    return out;
}

}  // namespace

FeaturePrintModel trainModel(const std::vector<Source>& all, const TrainingOptions& options) {
    std::vector<const Source*> sources;
    for (const Source& s : all)
        if (inFitSplit(s.name)) sources.push_back(&s);
    std::vector<std::vector<QImage>> images(sources.size());
    tbb::parallel_for(size_t(0), sources.size(), [&](size_t s) {
        const QImage image = sourceImage(*sources[s]);
        if (!image.isNull()) images[s] = views(image, sources[s]->name, options.viewsPerSource);
    });
    std::vector<QImage> flat;
    for (auto& v : images)
        for (QImage& i : v) flat.push_back(std::move(i));
    std::vector<opencv::LocalDescriptors> descriptors(flat.size());
    tbb::parallel_for(size_t(0), flat.size(), [&](size_t i) { descriptors[i] = featureprint::localDescriptors(flat[i]); });
    std::cerr << "training on " << flat.size() << " views\n";

    FeaturePrintModel m;
    m.shape = options.shape;
    const opencv::Rows sample = sampleRows(descriptors, options.localSamples, 1);
    const opencv::Pca local = opencv::pca(sample, options.shape.localDims);
    m.localMean = local.mean;
    m.localBasis = local.vectors;
    m.centroids = opencv::kmeans(featureprint::project(sample, m.localMean, m.localBasis), options.shape.clusters, 2);

    std::vector<std::vector<float>> aggregates(flat.size());
    // aggregate is given the model half filled: localMean, localBasis and centroids must be set by
    // now, while the image projection comes from these results.
    tbb::parallel_for(size_t(0), flat.size(), [&](size_t i) { aggregates[i] = featureprint::aggregate(descriptors[i], m); });
    opencv::Rows a;
    a.cols = options.shape.aggregateDims();
    for (const auto& v : aggregates) {
        a.data.insert(a.data.end(), v.begin(), v.end());
        ++a.rows;
    }
    const opencv::Pca image = opencv::pca(a, options.shape.printDims);
    m.imageMean = image.mean;
    m.imageBasis = image.vectors;
    // Keeps weak components from being blown up by the negative power. With a first value of 2 the
    // floor is 0.0002, so at a whitening of 0.5 a component of 1e-7 is scaled by 71 instead of
    // 3162.
    const double floor = std::max(1e-12, double(image.values.front()) * 1e-4);
    for (int r = 0; r < m.imageBasis.rows; ++r) {
        const float scale = float(std::pow(std::max(double(image.values[size_t(r)]), floor), -options.whitening));
        for (int c = 0; c < m.imageBasis.cols; ++c) m.imageBasis.data[size_t(r) * size_t(m.imageBasis.cols) + size_t(c)] *= scale;
    }
    // Stored in float16: keep the values well inside its range.
    float largest = 0;
    for (float v : m.imageBasis.data) largest = std::max(largest, std::fabs(v));
    // One common divisor brings the largest magnitude to 1 and keeps the ratios between
    // components, so the whitening is preserved.
    for (float& v : m.imageBasis.data) v /= largest;
    return m;
}

}  // namespace kerravine::calibration
