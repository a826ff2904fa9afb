// Similarity runs of the model.
#include "library/LibraryModel.h"

namespace kerravine {

void LibraryModel::setSimilarityMethod(SimilarityMethod m) {
    if (similarityMethod_ == m) return;
    similarityMethod_ = m;
    Q_EMIT similarityChanged();
}

void LibraryModel::setSimilarityLevel(SimilarityLevel l) {
    if (similarityLevel_ == l) return;
    similarityLevel_ = l;
    Q_EMIT similarityChanged();
}

void LibraryModel::setSimilarityComplete(bool complete) {
    if (similarityComplete_ == complete) return;
    similarityComplete_ = complete;
    Q_EMIT similarityChanged();
}

void LibraryModel::clearSimilarGroups() {
    if (similarGroups_.isEmpty()) return;
    similarGroups_.clear();
    Q_EMIT similarityChanged();
}

void LibraryModel::forgetCachedPrints(const FileUrl&) {}

void LibraryModel::findSimilar() {}
void LibraryModel::cancelSimilarity() {}

void LibraryModel::invalidateSimilarity() {
    similarGroups_.clear();
    similarityFailures_.clear();
    similarityComplete_ = false;
    Q_EMIT similarityChanged();
}

}  // namespace kerravine
