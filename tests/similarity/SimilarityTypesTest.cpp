#include "similarity/SimilarityTypes.h"

#include <gtest/gtest.h>

namespace kerravine {
namespace {

TEST(SimilarityVocabulary, RawValuesParseOnlyExactly) {
    struct Row {
        const char* text;
        std::optional<SimilarityMethod> method;
        std::optional<SimilarityLevel> level;
    };
    const Row rows[] = {
        {"Exact Copies", SimilarityMethod::exact, {}},
        {"Near Duplicates", SimilarityMethod::nearDuplicates, {}},
        {"Visual Similarity", SimilarityMethod::visual, {}},
        {"Exact copies", {}, {}},
        {"Near duplicates", {}, {}},
        {"visual similarity", {}, {}},
        {"Strict", {}, SimilarityLevel::strict},
        {"Balanced", {}, SimilarityLevel::balanced},
        {"Loose", {}, SimilarityLevel::loose},
        {"strict", {}, {}},
        {"balanced", {}, {}},
        {"Loose ", {}, {}},
        {"", {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(similarityMethodFromRaw(QString::fromUtf8(r.text)), r.method);
        EXPECT_EQ(similarityLevelFromRaw(QString::fromUtf8(r.text)), r.level);
    }
    for (auto m : kAllSimilarityMethods) EXPECT_EQ(similarityMethodFromRaw(rawValue(m)), m);
    for (size_t i = 0; i < kAllSimilarityLevels.size(); ++i) EXPECT_EQ(levelIndex(kAllSimilarityLevels[i]), static_cast<int>(i));
}

Photo photoAt(const char* utf8) { return Photo{*FileUrl::fromPath(utf8), 1, 1, 1, {}}; }

TEST(PathOrder, ComparesComposedFormsByCodePoint) {
    struct Row {
        const char* first;   // given first
        const char* second;  // given second
        bool swapped;        // path order puts `second` first
    };
    const Row rows[] = {
        {"/p/a.jpg", "/p/B.jpg", true},                  // upper case before lower case
        {"/p/dir/a.jpg", "/p/dir", true},                // a folder before its files
        {"/p/dir-x", "/p/dir/a", false},                 // '-' (2D) before '/' (2F)
        {"/p/\xC3\xA9.jpg", "/p/e\xCC\x81.jpg", false},  // NFC against NFD: equal, stable
        {"/p/e\xCC\x81.jpg", "/p/\xC3\xA9.jpg", false},
        {"/p/\xF0\x9F\x98\x80", "/p/\xEF\xBC\xA1", true},  // U+1F600 after U+FF21 (UTF-16 says before)
        {"/p/\xC3\xA9z", "/p/e\xCC\x81" "a", true},        // NFC forms decide past the accent
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.first) + " | " + r.second);
        const PhotoList ordered = inPathOrder({photoAt(r.first), photoAt(r.second)});
        EXPECT_EQ(ordered[0].url.pathUtf8(), r.swapped ? r.second : r.first);
        EXPECT_EQ(pathLess(photoAt(r.second).url.path(), photoAt(r.first).url.path()), r.swapped);
    }
}

TEST(PathOrder, IsStableForManyEqualKeys) {
    PhotoList photos;
    for (int i = 0; i < 20; ++i) {
        Photo p = photoAt(i % 2 ? "/p/\xC3\xA9" : "/p/e\xCC\x81");
        p.bytes = i;
        photos.append(p);
    }
    const PhotoList ordered = inPathOrder(photos);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ordered[i].bytes, i);
}

}  // namespace
}  // namespace kerravine
