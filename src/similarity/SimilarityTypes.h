// The words the similarity analysis and its callers share: methods, levels, groups and the
// one path order of both scans.
#pragma once

#include "records/Photo.h"

#include <QHash>
#include <QString>

#include <array>
#include <optional>

namespace kerravine {

enum class SimilarityMethod { exact, nearDuplicates, visual };
enum class SimilarityLevel { strict, balanced, loose };

inline constexpr std::array<SimilarityMethod, 3> kAllSimilarityMethods = {
    SimilarityMethod::exact, SimilarityMethod::nearDuplicates, SimilarityMethod::visual};
inline constexpr std::array<SimilarityLevel, 3> kAllSimilarityLevels = {
    SimilarityLevel::strict, SimilarityLevel::balanced, SimilarityLevel::loose};

QString rawValue(SimilarityMethod m);  // "Exact Copies", "Near Duplicates", "Visual Similarity"
QString rawValue(SimilarityLevel l);   // "Strict", "Balanced", "Loose"
std::optional<SimilarityMethod> similarityMethodFromRaw(const QString& text);  // exact match only
std::optional<SimilarityLevel> similarityLevelFromRaw(const QString& text);

// Declaration index: strict 0, balanced 1, loose 2.
inline constexpr int levelIndex(SimilarityLevel l) { return static_cast<int>(l); }

struct SimilarityGroup {
    Photo anchor;                    // also photos.front()
    PhotoList photos;                // anchor first, then members in the order they joined
    QHash<FileUrl, float> distances; // visual groups only: member URL -> distance to anchor

    const FileUrl& id() const { return anchor.url; }
};

// Photos ordered by path: NFC forms compared as UTF-8 bytes, stable, no locale.
PhotoList inPathOrder(PhotoList photos);
bool pathLess(const QString& a, const QString& b);

}  // namespace kerravine
