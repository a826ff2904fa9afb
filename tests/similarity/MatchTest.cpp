#include "similarity/VisualFingerprint.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace kerravine {
namespace {

using Edit = std::function<void(VisualFingerprint& photo, VisualFingerprint& anchor)>;

void flip(uint64_t& hash, int bits) {
    for (int i = 0; i < bits; ++i) hash ^= uint64_t{1} << (2 * i + 1);
}

void shiftColors(VisualFingerprint& f, double by) {
    for (double& c : f.colors) c += by;
}

TEST(MatchTest, LimitsOfEveryGateAtEveryLevel) {
    using L = SimilarityLevel;
    struct Row {
        const char* what;
        L level;
        Edit edit;
        std::optional<int> expected;
    };
    const double eps = 1e-9;
    const Row rows[] = {
        {"identical", L::strict, [](auto&, auto&) {}, 0},
        {"identical", L::loose, [](auto&, auto&) {}, 0},
        {"photo deviation 0.0249", L::loose, [](auto& p, auto&) { p.deviation = 0.0249; }, {}},
        {"photo deviation 0.025", L::strict, [](auto& p, auto&) { p.deviation = 0.025; }, 0},
        {"anchor deviation 0.0249", L::loose, [](auto&, auto& a) { a.deviation = 0.0249; }, {}},
        {"aspect 1.53 vs 1.5", L::strict, [](auto& p, auto& a) { a.aspect = 1.5, p.aspect = 1.53; }, 0},
        {"aspect 1.54 vs 1.5", L::strict, [](auto& p, auto& a) { a.aspect = 1.5, p.aspect = 1.54; }, {}},
        {"aspect 1.54 vs 1.5", L::balanced, [](auto& p, auto& a) { a.aspect = 1.5, p.aspect = 1.54; }, 0},
        {"aspect 1.5 vs 1.54", L::strict, [](auto& p, auto& a) { a.aspect = 1.54, p.aspect = 1.5; }, {}},
        {"aspect ln 0.0799", L::loose, [](auto& p, auto&) { p.aspect = std::exp(0.0799); }, 0},
        {"aspect ln 0.0801", L::loose, [](auto& p, auto&) { p.aspect = std::exp(0.0801); }, {}},
        {"hash 4", L::strict, [](auto& p, auto&) { flip(p.hash, 4); }, 4},
        {"hash 5", L::strict, [](auto& p, auto&) { flip(p.hash, 5); }, {}},
        {"hash 8", L::balanced, [](auto& p, auto&) { flip(p.hash, 8); }, 8},
        {"hash 9", L::balanced, [](auto& p, auto&) { flip(p.hash, 9); }, {}},
        {"hash 12", L::loose, [](auto& p, auto&) { flip(p.hash, 12); }, 12},
        {"hash 13", L::loose, [](auto& p, auto&) { flip(p.hash, 13); }, {}},
        {"colour 0.07 - e", L::strict, [=](auto& p, auto&) { shiftColors(p, 0.07 - eps); }, 0},
        {"colour 0.07 + e", L::strict, [=](auto& p, auto&) { shiftColors(p, 0.07 + eps); }, {}},
        {"colour 0.12 - e", L::balanced, [=](auto& p, auto&) { shiftColors(p, -(0.12 - eps)); }, 0},
        {"colour 0.12 + e", L::balanced, [=](auto& p, auto&) { shiftColors(p, -(0.12 + eps)); }, {}},
        {"colour 0.18 - e", L::loose, [=](auto& p, auto&) { shiftColors(p, 0.18 - eps); }, 0},
        {"colour 0.18 + e", L::loose, [=](auto& p, auto&) { shiftColors(p, 0.18 + eps); }, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + " at " + rawValue(r.level).toStdString());
        std::mt19937_64 rng(1);
        VisualFingerprint anchor = test::handMade(rng);
        VisualFingerprint photo = anchor;
        r.edit(photo, anchor);
        EXPECT_EQ(photo.matchDistance(anchor, r.level), r.expected);
    }
}

// The photo as the anchor would look under `o`: its grid and hash turned, sides swapped.
VisualFingerprint seenUnder(const VisualFingerprint& anchor, FingerprintOrientation o) {
    VisualFingerprint p = anchor;
    p.hash = anchor.orientationHashes[static_cast<size_t>(o)];
    if (swapsSides(o)) p.aspect = 1.0 / anchor.aspect;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            // The cell of a 32 px canvas transformed under `o`, found from one of its pixels.
            const auto [sx, sy] = test::sourceOf(o, 4 * j + 1, 4 * i + 1);
            const int ar = sy / 4, ac = sx / 4;
            for (int c = 0; c < 3; ++c)
                p.colors[static_cast<size_t>(3 * (8 * i + j) + c)] = anchor.colors[static_cast<size_t>(3 * (8 * ar + ac) + c)];
        }
    return p;
}

TEST(MatchTest, TurnedPhotoMatchesThroughItsOrientation) {
    for (int k = 1; k < kOrientationCount; ++k) {
        SCOPED_TRACE(k);
        std::mt19937_64 rng(2);
        const VisualFingerprint anchor = test::handMade(rng, 1.5);
        const auto o = static_cast<FingerprintOrientation>(k);
        VisualFingerprint photo = seenUnder(anchor, o);
        EXPECT_EQ(photo.matchDistance(anchor, SimilarityLevel::strict), 0);
        const auto r = photo.structureCorrelation(anchor, o);
        ASSERT_TRUE(r);
        EXPECT_NEAR(*r, 1.0, 1e-12);
        flip(photo.hash, 3);
        EXPECT_EQ(photo.matchDistance(anchor, SimilarityLevel::strict), 3);
    }
}

TEST(MatchTest, FlatLayoutMatchesOnlyWithoutTurning) {
    std::mt19937_64 rng(3);
    VisualFingerprint anchor = test::handMade(rng);
    for (double& c : anchor.colors) c = 0.5;  // uniform grid, although deviation says detailed
    VisualFingerprint photo = anchor;
    photo.hash = anchor.orientationHashes[static_cast<size_t>(FingerprintOrientation::rotate90)];
    EXPECT_FALSE(photo.structureCorrelation(anchor, FingerprintOrientation::rotate90));
    EXPECT_EQ(photo.matchDistance(anchor, SimilarityLevel::loose), std::nullopt);
    photo.hash = anchor.hash;
    EXPECT_EQ(photo.matchDistance(anchor, SimilarityLevel::loose), 0);
}

TEST(MatchTest, LaterOrientationWinsOnlyWhenStrictlyCloser) {
    std::mt19937_64 rng(4);
    VisualFingerprint anchor = test::handMade(rng);
    // A grid symmetric left to right, so mirrorHorizontal passes the layout gate too.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            for (int c = 0; c < 3; ++c)
                anchor.colors[static_cast<size_t>(3 * (8 * i + j) + c)] = 0.2 + 0.05 * i + 0.02 * std::min(j, 7 - j);
    VisualFingerprint photo = anchor;
    const size_t mirror = static_cast<size_t>(FingerprintOrientation::mirrorHorizontal);

    anchor.orientationHashes[mirror] = anchor.hash ^ 0b1;  // 1 bit away
    photo.hash = anchor.hash ^ 0b11000;                    // identity 2 bits, mirror 3 bits
    EXPECT_EQ(photo.matchDistance(anchor, SimilarityLevel::strict), 2);
    photo.hash = anchor.hash ^ 0b11;                       // identity 2, mirror 1
    EXPECT_EQ(photo.matchDistance(anchor, SimilarityLevel::strict), 1);
    anchor.orientationHashes[mirror] = anchor.hash;        // a tie at 0
    photo.hash = anchor.hash;
    EXPECT_EQ(photo.matchDistance(anchor, SimilarityLevel::strict), 0);
}

}  // namespace
}  // namespace kerravine
