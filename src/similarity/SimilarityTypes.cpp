#include "similarity/SimilarityTypes.h"

#include <algorithm>
#include <vector>

namespace kerravine {

QString rawValue(SimilarityMethod m) {
    switch (m) {
    case SimilarityMethod::exact:
        return QStringLiteral("Exact Copies");
    case SimilarityMethod::nearDuplicates:
        return QStringLiteral("Near Duplicates");
    case SimilarityMethod::visual:
        return QStringLiteral("Visual Similarity");
    }
    return {};
}

QString rawValue(SimilarityLevel l) {
    switch (l) {
    case SimilarityLevel::strict:
        return QStringLiteral("Strict");
    case SimilarityLevel::balanced:
        return QStringLiteral("Balanced");
    case SimilarityLevel::loose:
        return QStringLiteral("Loose");
    }
    return {};
}

std::optional<SimilarityMethod> similarityMethodFromRaw(const QString& text) {
    for (auto m : kAllSimilarityMethods)
        if (rawValue(m) == text) return m;
    return std::nullopt;
}

std::optional<SimilarityLevel> similarityLevelFromRaw(const QString& text) {
    for (auto l : kAllSimilarityLevels)
        if (rawValue(l) == text) return l;
    return std::nullopt;
}

bool pathLess(const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_C).toUtf8() < b.normalized(QString::NormalizationForm_C).toUtf8();
}

PhotoList inPathOrder(PhotoList photos) {
    std::vector<std::pair<QByteArray, qsizetype>> keys;
    keys.reserve(static_cast<size_t>(photos.size()));
    for (qsizetype i = 0; i < photos.size(); ++i)
        keys.emplace_back(photos[i].url.path().normalized(QString::NormalizationForm_C).toUtf8(), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    PhotoList out;
    out.reserve(photos.size());
    for (const auto& k : keys) out.append(photos[k.second]);
    return out;
}

}  // namespace kerravine
