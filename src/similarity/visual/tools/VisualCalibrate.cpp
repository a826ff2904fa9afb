// kerravine-visual-calibrate [--per-class N] [DIR...]: measures raw feature-print distances
// on real photos and their fixed-seed variants and proposes the knots of the calibration map.
// Without folders it reads the wallpaper packages' folders.
//
// Prints one JSON object: per split and class the distance quantiles, the smallest
// negative distances, and per level the recall and false-match rate at the committed knots.
// Only the fit split is used for the proposed knots.
#include "CalibrationCorpus.h"
#include "similarity/visual/FeaturePrint.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace kerravine;
using namespace kerravine::calibration;

namespace {

double quantile(std::vector<float> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList roots = app.arguments().mid(1);
    int perClass = 3;
    if (roots.size() >= 2 && roots[0] == "--per-class") {
        perClass = roots[1].toInt();
        roots = roots.mid(2);
    }
    if (roots.isEmpty()) roots = wallpaperRoots();
    const std::vector<Source> sources = findSources(roots);

    nlohmann::json out;
    out["revision"] = kFeaturePrintRevision;
    for (int split = 0; split < 2; ++split) {
        const bool fit = split == 0;
        const Measured m = measure(sources, fit, perClass);
        const auto& positives = m.positives;
        const auto& negatives = m.negatives;
        nlohmann::json part;
        part["sources"] = m.sources;
        const char* names[] = {"sameShot", "sameMoment", "sameScene"};
        for (int k = 0; k < kVariantClasses; ++k) {
            nlohmann::json q;
            for (double f : {0.5, 0.8, 0.9, 0.95, 1.0}) q[std::to_string(f)] = quantile(positives[k], f);
            part[names[k]] = q;
        }
        nlohmann::json nq;
        for (double f : {0.0, 0.0005, 0.001, 0.01, 0.5}) nq[std::to_string(f)] = quantile(negatives, f);
        part["negatives"] = nq;
        part["negativePairs"] = negatives.size();
        nlohmann::json near = nlohmann::json::array();
        for (const auto& [d, a, b] : m.nearestNegatives) near.push_back({d, a.toStdString(), b.toStdString()});
        part["nearestNegatives"] = near;
        // Recall and false matches at the committed knots, on the calibrated scale.
        for (int level = 0; level < kVariantClasses; ++level) {
            const LevelFigures f = levelFigures(m, level, kLevelRadii[level]);
            part["level" + std::to_string(level)] = {{"recall", f.recall()}, {"hits", f.hits}, {"positives", f.positives},
                                                     {"falseMatches", f.falseMatches}, {"fpr", f.falseMatchRate()}};
        }
        // Recall of each level's positives at the negatives' quantile of each budget.
        const double budgets[] = {1e-5, 1e-4, 5e-4, 1e-3};
        nlohmann::json atBudget = nlohmann::json::array();
        std::vector<float> sorted = negatives;
        std::sort(sorted.begin(), sorted.end());
        for (double b : budgets) {
            const size_t allowed = size_t(b * double(sorted.size()));
            const float t = sorted.empty() ? 0.0f : std::nextafter(sorted[std::min(allowed, sorted.size() - 1)], 0.0f);
            nlohmann::json row = {{"budget", b}, {"raw", t}};
            size_t hits = 0, total = 0;
            for (int k = 0; k < kVariantClasses; ++k) {
                for (float d : positives[k]) hits += d <= t;
                total += positives[k].size();
                row["recall" + std::to_string(k)] = double(hits) / double(std::max<size_t>(1, total));
            }
            atBudget.push_back(row);
        }
        part["atBudget"] = atBudget;
        // Proposed knots: the budget thresholds of strict, balanced and loose, then each
        // earlier knot tightened until raw/calibrated ratios make the map concave.
        if (fit && atBudget.size() >= 3) {
            const float calibrated[] = {0.30f, 0.55f, 0.70f};
            float t[3] = {atBudget[0]["raw"].get<float>(), atBudget[1]["raw"].get<float>(), atBudget[2]["raw"].get<float>()};
            for (int l = 1; l >= 0; --l) t[l] = std::min(t[l], t[l + 1] * calibrated[l] / calibrated[l + 1]);
            part["proposedKnots"] = {t[0], t[1], t[2]};
        }
        out[fit ? "fit" : "heldOut"] = part;
    }
    std::cout << out.dump(1) << std::endl;
    return 0;
}
