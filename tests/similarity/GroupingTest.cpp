#include "similarity/SimilarityEngine.h"

#include "platform/Errors.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

namespace kerravine {
namespace {

using FP = std::shared_ptr<const VisualFingerprint>;

Photo photoNamed(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "/photos/%05d.jpg", i);
    return Photo{*FileUrl::fromPath(name), i, 100, 100, {}};
}

// The rule stated directly: each photo joins the earlier group whose anchor matches at the
// smallest distance (the earliest on a tie), else opens a group.
QList<SimilarityGroup> oracle(const std::vector<FingerprintedPhoto>& photos, SimilarityLevel level) {
    QList<SimilarityGroup> groups;
    std::vector<FP> anchors;
    for (const auto& p : photos) {
        std::optional<std::pair<int, qsizetype>> best;
        for (qsizetype g = 0; g < groups.size(); ++g) {
            const auto d = p.fingerprint->matchDistance(*anchors[static_cast<size_t>(g)], level);
            if (d && (!best || *d < best->first)) best = {{*d, g}};
        }
        if (best) {
            groups[best->second].photos.append(p.photo);
            continue;
        }
        groups.append({p.photo, {p.photo}, {}});
        anchors.push_back(p.fingerprint);
    }
    QList<SimilarityGroup> kept;
    for (const auto& g : groups)
        if (g.photos.size() > 1) kept.append(g);
    return kept;
}

void expectSameGroups(const QList<SimilarityGroup>& got, const QList<SimilarityGroup>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].anchor, want[i].anchor) << "group " << i;
        EXPECT_EQ(got[i].photos, want[i].photos) << "group " << i;
        EXPECT_TRUE(got[i].distances.isEmpty());
    }
}

// Clustered hand-made fingerprints: variants a few bits, a little colour and aspect away
// from their source, some of them turned.
std::vector<FingerprintedPhoto> clusteredLibrary(uint64_t seed, int sources, int total) {
    std::mt19937_64 rng(seed);
    std::vector<VisualFingerprint> bases;
    for (int s = 0; s < sources; ++s) {
        VisualFingerprint f = test::handMade(rng, 0.5 + (rng() % 100) / 50.0);
        for (double& c : f.colors) c = std::clamp(c + ((rng() % 100) / 100.0 - 0.5) * 0.6, 0.0, 1.0);
        bases.push_back(f);
    }
    std::vector<FingerprintedPhoto> out;
    for (int i = 0; i < total; ++i) {
        VisualFingerprint f = bases[rng() % bases.size()];
        const auto k = static_cast<size_t>(rng() % 4 == 0 ? rng() % 8 : 0);
        f.hash = test::flipBits(f.orientationHashes[k], static_cast<int>(rng() % 14), rng);
        if (k != 0) {
            f.orientationHashes = {};  // only `hash` is read of the photo, and only anchors' lists
            for (auto& h : f.orientationHashes) h = test::randomHash(rng);
            f.orientationHashes[0] = f.hash;
        }
        for (double& c : f.colors) c += ((rng() % 100) / 100.0 - 0.5) * 0.2;
        f.aspect *= std::exp(((rng() % 100) / 100.0 - 0.5) * 0.12);
        if (rng() % 20 == 0) f.deviation = 0.0249;
        out.push_back({photoNamed(i), std::make_shared<const VisualFingerprint>(f)});
    }
    return out;
}

TEST(Grouping, FollowsTheGreedyRuleAtEveryLevel) {
    for (uint64_t seed : {1, 2, 3}) {
        const auto photos = clusteredLibrary(seed, 25, 400);
        for (auto level : kAllSimilarityLevels) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " " + rawValue(level).toStdString());
            const auto got = SimilarityEngine::group(photos, level);
            expectSameGroups(got, oracle(photos, level));
            if (level == SimilarityLevel::loose) {
                EXPECT_GT(got.size(), 10);  // the data do group
            }
        }
    }
}

TEST(Grouping, ChainDoesNotPullTheThirdPhotoIn) {
    std::mt19937_64 rng(9);
    VisualFingerprint p1 = test::handMade(rng);
    VisualFingerprint p2 = p1, p3 = p1;
    p2.hash = p1.hash ^ 0x0F;   // 4 from P1
    p3.hash = p2.hash ^ 0xF00;  // 4 from P2, 8 from P1
    p2.orientationHashes[0] = p2.hash;
    p3.orientationHashes[0] = p3.hash;
    const std::vector<FingerprintedPhoto> photos = {
        {photoNamed(1), std::make_shared<const VisualFingerprint>(p1)},
        {photoNamed(2), std::make_shared<const VisualFingerprint>(p2)},
        {photoNamed(3), std::make_shared<const VisualFingerprint>(p3)},
    };
    const auto groups = SimilarityEngine::group(photos, SimilarityLevel::strict);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].photos, (PhotoList{photoNamed(1), photoNamed(2)}));
    // At balanced P3 reaches P1 too.
    EXPECT_EQ(SimilarityEngine::group(photos, SimilarityLevel::balanced)[0].photos.size(), 3);
}

TEST(Grouping, JoinsTheClosestAnchorAndTheEarlierOnATie) {
    std::mt19937_64 rng(10);
    VisualFingerprint a = test::handMade(rng);
    VisualFingerprint b = a;
    for (auto& h : b.orientationHashes) h = test::randomHash(rng);
    b.orientationHashes[0] = b.hash = a.hash ^ 0xFF00;  // b is 8 from a: its own group at strict
    VisualFingerprint near = a, tie = a;
    near.hash = b.hash ^ 0x1;                  // 1 from b, 7 from a
    tie.hash = a.hash ^ 0xF000;                // 4 from a, 4 from b
    const auto fp = [](const VisualFingerprint& f) { return std::make_shared<const VisualFingerprint>(f); };
    const auto groups = SimilarityEngine::group(
        {{photoNamed(1), fp(a)}, {photoNamed(2), fp(b)}, {photoNamed(3), fp(near)}, {photoNamed(4), fp(tie)}},
        SimilarityLevel::strict);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].photos, (PhotoList{photoNamed(1), photoNamed(4)}));
    EXPECT_EQ(groups[1].photos, (PhotoList{photoNamed(2), photoNamed(3)}));
}

TEST(Grouping, StopsWhenCancelled) {
    const auto photos = clusteredLibrary(4, 5, 50);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)SimilarityEngine::group(photos, SimilarityLevel::loose, stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace kerravine
