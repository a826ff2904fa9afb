// What the visual scan caches and returns.
#pragma once

#include "platform/FileVersion.h"
#include "similarity/SimilarityTypes.h"
#include "similarity/visual/FeaturePrint.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace kerravine {

// One entry of the visual cache; the print is shared, never copied, between caches.
struct CachedFeaturePrint {
    FileVersion version;  // read just before the print was made or reused, unchanged just after
    FeaturePrintPtr print;
    int64_t revision = kFeaturePrintRevision;
};

using FeaturePrintCache = QHash<FileUrl, CachedFeaturePrint>;

struct VisionScanResult {
    QList<SimilarityGroup> groups;  // in path order of their anchors, each of 2 or more photos
    FeaturePrintCache cache;        // every scanned photo that has a print after this run
    QStringList failures;           // "<file name>: <description>", in path order
};

}  // namespace kerravine
