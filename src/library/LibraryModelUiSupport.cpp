// Small model members the main window needs.
#include "library/LibraryModel.h"

#include <QThread>

namespace kerravine {

void LibraryModel::chooseSimilarityMethod(SimilarityMethod m) {
    checkThread();
    if (m == similarityMethod_) return;
    setSimilarityMethod(m);
    clearSimilarGroups();
    setSimilarityComplete(false);
    // A run that does not start (busy, nothing available) must not leave the previous
    // method's failures under the new one.
    if (!similarityFailures_.isEmpty()) {
        similarityFailures_.clear();
        Q_EMIT similarityChanged();
    }
    setSelected({});
    findSimilar();
}

void LibraryModel::chooseSimilarityLevel(SimilarityLevel l) {
    checkThread();
    if (l == similarityLevel_) return;
    setSimilarityLevel(l);
    if (similarityComplete_) findSimilar();
}

bool LibraryModel::matchesQuery(const Photo& photo) const { return nameMatchesQuery(photo); }

}  // namespace kerravine
