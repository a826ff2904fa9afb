// kerravine-visual-calibrate DIR...: measures raw feature-print distances on real photos
// and their fixed-seed variants and proposes the knots of the calibration map.
//
// Prints one JSON object: per split and class the distance quantiles, the smallest
// negative distances, and per level the recall and false-match rate at the committed knots.
// Only the fit split is used for the proposed knots.
#include "CalibrationCorpus.h"
#include "similarity/VisualFingerprint.h"
#include "similarity/visual/FeaturePrint.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>

#include <nlohmann/json.hpp>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <iostream>
#include <map>

using namespace kerravine;
using namespace kerravine::calibration;

namespace {

struct Source {
    QString name;
    QString path;
};

// One picture per source: Plasma packages ship one picture at several sizes; take the
// largest landscape one of "images/" only.
std::vector<Source> findSources(const QStringList& roots) {
    std::map<QString, std::pair<qint64, QString>> best;
    for (const QString& root : roots) {
        QDirIterator it(root, {"*.jpg", "*.jpeg", "*.png"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            if (info.fileName().startsWith("screenshot")) continue;
            // "Elephants_3840x2160.jpg" is the same picture as "Elephants.jpg".
            QString name = info.path() + "/" + info.completeBaseName().remove(QRegularExpression("_\\d+x\\d+$"));
            const int contents = path.indexOf("/contents/");
            if (contents >= 0) {
                if (!path.contains("/contents/images/")) continue;
                name = path.left(contents);
            }
            QImageReader reader(path);
            const QSize size = reader.size();
            if (size.width() < size.height()) continue;
            const qint64 area = qint64(size.width()) * size.height();
            auto& slot = best[name];
            if (area > slot.first) slot = {area, path};
        }
    }
    std::vector<Source> out;
    for (const auto& [name, entry] : best) out.push_back({QFileInfo(name).fileName(), entry.second});
    return out;
}

// As the decoder delivers renditions: transparent parts laid over white.
QImage overWhite(const QImage& image) {
    QImage out(image.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, image);
    painter.end();
    return out;
}

bool hasDetail(const QImage& image) {
    const Canvas canvas = canvasFromImage(image);
    double sum = 0, sq = 0;
    for (size_t i = 0; i < canvas.size(); i += 4) {
        const double l = 0.299 * canvas[i] + 0.587 * canvas[i + 1] + 0.114 * canvas[i + 2];
        sum += l;
        sq += l * l;
    }
    const double mean = sum / 1024, var = sq / 1024 - mean * mean;
    return std::sqrt(std::max(0.0, var)) / 255 >= 0.025;
}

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
    const std::vector<Source> sources = findSources(roots);

    struct Printed {
        int source;
        int kind;  // -1 original, else VariantClass
        FeaturePrintPtr print;
    };
    std::vector<std::vector<Printed>> perSource(sources.size());
    tbb::parallel_for(size_t(0), sources.size(), [&](size_t s) {
        QImage image(sources[s].path);
        if (image.isNull()) return;
        image = overWhite(image.scaled(1024, 1024, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        if (!hasDetail(image)) return;
        perSource[s].push_back({int(s), -1, FeaturePrint::fromImage(image)});
        for (Variant& v : makeVariants(image, sources[s].name, perClass))
            perSource[s].push_back({int(s), int(v.kind), FeaturePrint::fromImage(v.image)});
    });

    nlohmann::json out;
    out["sources"] = sources.size();
    for (int split = 0; split < 2; ++split) {
        const bool fit = split == 0;
        std::vector<float> positives[kVariantClasses], negatives;
        std::vector<const Printed*> all;
        for (size_t s = 0; s < sources.size(); ++s) {
            if (perSource[s].empty() || inFitSplit(sources[s].name) != fit) continue;
            for (const Printed& p : perSource[s]) {
                all.push_back(&p);
                if (p.kind >= 0) positives[p.kind].push_back(rawFeatureDistance(*perSource[s][0].print, *p.print));
            }
        }
        std::vector<std::tuple<float, QString, QString>> nearestNegatives;
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = i + 1; j < all.size(); ++j)
                if (all[i]->source != all[j]->source) {
                    const float d = rawFeatureDistance(*all[i]->print, *all[j]->print);
                    negatives.push_back(d);
                    nearestNegatives.emplace_back(d, sources[size_t(all[i]->source)].name, sources[size_t(all[j]->source)].name);
                }
        std::sort(nearestNegatives.begin(), nearestNegatives.end());
        nlohmann::json part;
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
        for (size_t i = 0; i < std::min<size_t>(8, nearestNegatives.size()); ++i) {
            const auto& [d, a, b] = nearestNegatives[i];
            near.push_back({d, a.toStdString(), b.toStdString()});
        }
        part["nearestNegatives"] = near;
        // Recall and false matches at the committed knots, on the calibrated scale.
        const float radii[] = {0.30f, 0.55f, 0.70f};
        for (int level = 0; level < 3; ++level) {
            size_t hits = 0, total = 0, falseMatches = 0;
            for (int k = 0; k <= level; ++k) {
                for (float d : positives[k]) hits += calibratedDistance(d) <= radii[level];
                total += positives[k].size();
            }
            for (float d : negatives) falseMatches += calibratedDistance(d) <= radii[level];
            part["level" + std::to_string(level)] = {{"recall", total ? double(hits) / double(total) : 0.0},
                                                     {"falseMatches", falseMatches},
                                                     {"fpr", negatives.empty() ? 0.0 : double(falseMatches) / double(negatives.size())}};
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
