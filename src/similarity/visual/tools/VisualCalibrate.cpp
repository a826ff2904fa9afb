// kerravine-visual-calibrate [--per-class N] [--corpus-list FILE] [DIR...]: measures raw
// feature-print distances on real photos and their fixed-seed variants and proposes the knots
// of the calibration map. Without folders it measures the pictures of the committed corpus
// list; a listed picture that is missing is skipped (and named), one whose size or digest
// differs ends the run with status 1.
//
// With --train FILE [--whitening A] [--views N] it first learns the print's data (codebook
// and projections) from the fit split, writes it to FILE and measures prints made with it.
//
// kerravine-visual-calibrate --write-corpus-list FILE writes that list afresh from the files
// dpkg lists for the corpus packages.
//
// Prints one JSON object: per split and class the distance quantiles, the smallest
// negative distances, and per level the recall and false-match rate at the committed knots.
// Only the fit split is used for the proposed knots.
#include "CalibrationCorpus.h"
#include "PrintTraining.h"
#include "similarity/visual/FeaturePrint.h"

#include <QCoreApplication>
#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <optional>

using namespace kerravine;
using namespace kerravine::calibration;

namespace {

double quantile(std::vector<float> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

size_t countAtMost(const std::vector<float>& sorted, float t) {
    return size_t(std::upper_bound(sorted.begin(), sorted.end(), t) - sorted.begin());
}

// Largest raw distance with at most `budget` of the negatives at or below it.
float budgetThreshold(const std::vector<float>& sortedNegatives, double budget) {
    const size_t allowed = size_t(budget * double(sortedNegatives.size()));
    if (allowed >= sortedNegatives.size()) return sortedNegatives.empty() ? 0.0f : sortedNegatives.back();
    return std::nextafter(sortedNegatives[allowed], 0.0f);
}

struct Knots {
    float t[kVariantClasses] = {};
};

// Recall per level of the positives at raw thresholds.
std::array<double, kVariantClasses> recalls(const std::vector<float> (&sortedPositives)[kVariantClasses], const Knots& k) {
    std::array<double, kVariantClasses> r{};
    for (int level = 0; level < kVariantClasses; ++level) {
        size_t hits = 0, total = 0;
        for (int c = 0; c <= level; ++c) {
            hits += countAtMost(sortedPositives[c], k.t[level]);
            total += sortedPositives[c].size();
        }
        r[size_t(level)] = total ? double(hits) / double(total) : 0.0;
    }
    return r;
}

// The knots with the best recall within each level's false-match budget, among those that
// keep the map concave: slopes 0.30 / t0, 0.25 / (t1 - t0), 0.15 / (t2 - t1) not rising.
Knots fitKnots(const Measured& m) {
    std::vector<float> negatives = m.negatives;
    std::sort(negatives.begin(), negatives.end());
    std::vector<float> positives[kVariantClasses];
    for (int c = 0; c < kVariantClasses; ++c) {
        positives[c] = m.positives[c];
        std::sort(positives[c].begin(), positives[c].end());
    }
    const double budgets[kVariantClasses] = {1e-5, 1e-4, 5e-4};
    const double targets[kVariantClasses] = {0.95, 0.90, 0.80};
    float limit[kVariantClasses];
    for (int l = 0; l < kVariantClasses; ++l) limit[l] = budgetThreshold(negatives, budgets[l]);
    Knots best;
    double bestScore = -1;
    constexpr int kSteps = 400;
    for (int i = 1; i <= kSteps; ++i) {
        const float t1 = limit[1] * float(i) / kSteps;
        const float t2 = limit[2];
        for (int j = 1; j <= kSteps; ++j) {
            const float t0 = std::min(limit[0], t1 * kLevelRadii[0] / kLevelRadii[1]) * float(j) / kSteps;
            const float s0 = kLevelRadii[0] / t0, s1 = (kLevelRadii[1] - kLevelRadii[0]) / (t1 - t0),
                        s2 = (kLevelRadii[2] - kLevelRadii[1]) / (t2 - t1);
            if (!(t2 > t1) || s1 > s0 || s2 > s1) continue;
            const Knots k{{t0, t1, t2}};
            const auto r = recalls(positives, k);
            double score = 0;
            for (int l = 0; l < kVariantClasses; ++l) score += 10 * std::min(1.0, r[size_t(l)] / targets[l]) + r[size_t(l)];
            if (score > bestScore) {
                bestScore = score;
                best = k;
            }
        }
    }
    return best;
}

nlohmann::json figuresAt(const Measured& m, const Knots& k) {
    std::vector<float> positives[kVariantClasses];
    for (int c = 0; c < kVariantClasses; ++c) {
        positives[c] = m.positives[c];
        std::sort(positives[c].begin(), positives[c].end());
    }
    std::vector<float> negatives = m.negatives;
    std::sort(negatives.begin(), negatives.end());
    const auto r = recalls(positives, k);
    nlohmann::json out = nlohmann::json::array();
    for (int l = 0; l < kVariantClasses; ++l)
        out.push_back({{"raw", k.t[l]}, {"recall", r[size_t(l)]}, {"falseMatches", countAtMost(negatives, k.t[l])}});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList roots = app.arguments().mid(1);
    int perClass = 3;
    QString list = corpusListPath();
    QString trainTo;
    TrainingOptions training{kFeaturePrintShape};
    while (roots.size() >= 2 && roots[0].startsWith("--")) {
        const QString option = roots[0], value = roots[1];
        roots = roots.mid(2);
        if (option == "--per-class") {
            perClass = value.toInt();
        } else if (option == "--train") {
            trainTo = value;
        } else if (option == "--whitening") {
            training.whitening = value.toDouble();
        } else if (option == "--views") {
            training.viewsPerSource = value.toInt();
        } else if (option == "--corpus-list") {
            list = value;
        } else if (option == "--write-corpus-list") {
            try {
                const std::vector<PinnedPicture> pictures = packagedPictures(corpusPackages());
                writeCorpusList(value, pictures);
                std::cerr << pictures.size() << " pictures listed in " << value.toStdString() << std::endl;
                return 0;
            } catch (const std::exception& e) {
                std::cerr << e.what() << std::endl;
                return 1;
            }
        } else {
            std::cerr << "unknown option " << option.toStdString() << std::endl;
            return 2;
        }
    }
    nlohmann::json out;
    out["revision"] = kFeaturePrintRevision;
    std::vector<Source> sources;
    if (!roots.isEmpty()) {
        sources = pickPictures(pictureFiles(roots));
    } else {
        Corpus corpus;
        try {
            corpus = loadCorpus(readCorpusList(list));
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
            return 1;
        }
        for (const QString& m : corpus.missing) std::cerr << "skipped, " << m.toStdString() << std::endl;
        for (const QString& c : corpus.changed) std::cerr << "changed: " << c.toStdString() << std::endl;
        if (!corpus.changed.isEmpty()) return 1;
        nlohmann::json missing = nlohmann::json::array();
        for (const QString& m : corpus.missing) missing.push_back(m.toStdString());
        out["corpus"] = {{"list", list.toStdString()}, {"pictures", corpus.sources.size()}, {"missing", missing}};
        sources = std::move(corpus.sources);
    }
    PrintFunction print;
    std::optional<FeaturePrintModel> trained;
    if (!trainTo.isEmpty()) {
        const QByteArray bytes = trainModel(sources, training).serialize(kFeaturePrintRevision);
        QFile file(trainTo);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
            std::cerr << "cannot write " << trainTo.toStdString() << std::endl;
            return 1;
        }
        // Measured as stored, in float16.
        trained = FeaturePrintModel::parse(bytes, trainTo, kFeaturePrintRevision, kFeaturePrintShape);
        print = [&trained](const QImage& image) { return FeaturePrint::fromImage(image, *trained); };
    }
    Knots proposed;
    for (int split = 0; split < 2; ++split) {
        const bool fit = split == 0;
        const Measured m = measure(sources, fit, perClass, print);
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
            nlohmann::json perClass = nlohmann::json::array();
            for (int k = 0; k < kVariantClasses; ++k) {
                const LevelFigures c = classFigures(m, k, kLevelRadii[level]);
                perClass.push_back({{"hits", c.hits}, {"positives", c.positives}});
            }
            part["level" + std::to_string(level)] = {{"recall", f.recall()}, {"hits", f.hits}, {"positives", f.positives},
                                                     {"falseMatches", f.falseMatches}, {"fpr", f.falseMatchRate()},
                                                     {"perClass", perClass}};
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
        // Knots are fitted on the fit split only; the held-out split is measured at them.
        if (fit) {
            proposed = fitKnots(m);
            part["proposedKnots"] = {proposed.t[0], proposed.t[1], proposed.t[2]};
        }
        part["atProposedKnots"] = figuresAt(m, proposed);
        out[fit ? "fit" : "heldOut"] = part;
    }
    std::cout << out.dump(1) << std::endl;
    return 0;
}
