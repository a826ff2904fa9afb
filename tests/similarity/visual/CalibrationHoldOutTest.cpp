// The calibration checked on the held-out wallpapers: pictures the fitting never saw, with
// the same fixed-seed variants as the calibration tool. The expected figures are those of
// tools/calibration-report.md; a print change must bring new figures (and a new revision).
#include "CalibrationCorpus.h"
#include "similarity/visual/FeaturePrint.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kerravine {
namespace {

using namespace calibration;

struct LevelExpectation {
    double minRecall;
    size_t maxFalseMatches;
};

// Held-out figures of print revision kExpectedRevision with 3 variants per class. A small
// allowance covers decoder and Qt scaling differences between machines.
constexpr int64_t kExpectedRevision = 1;
constexpr int kPerClass = 3;
constexpr int kMinHeldOutSources = 15;
constexpr LevelExpectation kExpected[kVariantClasses] = {
    {0.88, 0},  // strict: same shot
    {0.76, 0},  // balanced: same shot and same moment
    {0.68, 3},  // loose: all three
};
constexpr double kRecallAllowance = 0.02;

double median(std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

class CalibrationHoldOut : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::vector<Source> sources = findSources(wallpaperRoots());
        const size_t heldOut = size_t(std::count_if(sources.begin(), sources.end(), [](const Source& s) { return !inFitSplit(s.name); }));
        if (heldOut < size_t(kMinHeldOutSources)) return;
        measured_ = new Measured(measure(sources, false, kPerClass));
    }
    static void TearDownTestSuite() {
        delete measured_;
        measured_ = nullptr;
    }
    void SetUp() override {
        if (measured_ == nullptr || measured_->sources < kMinHeldOutSources)
            GTEST_SKIP() << "the wallpaper packages (gnome-backgrounds, plasma-workspace-wallpapers, mate-backgrounds) "
                            "are not installed: fewer than "
                         << kMinHeldOutSources << " held-out pictures under /usr/share/backgrounds and /usr/share/wallpapers";
    }
    static Measured* measured_;
};
Measured* CalibrationHoldOut::measured_ = nullptr;

TEST_F(CalibrationHoldOut, FiguresPerLevelAsCommitted) {
    ASSERT_EQ(kFeaturePrintRevision, kExpectedRevision) << "a new print needs new held-out figures";
    const Measured& m = *measured_;
    for (int level = 0; level < kVariantClasses; ++level) {
        SCOPED_TRACE(level);
        const LevelFigures f = levelFigures(m, level, kLevelRadii[level]);
        EXPECT_EQ(f.positives, size_t(m.sources * kPerClass * (level + 1)));
        EXPECT_GE(f.recall(), kExpected[level].minRecall - kRecallAllowance);
        EXPECT_LE(f.falseMatches, kExpected[level].maxFalseMatches);
    }
    // Each wider level finds at least what the narrower one found.
    for (int level = 1; level < kVariantClasses; ++level) {
        const LevelFigures narrow = levelFigures(m, level - 1, kLevelRadii[level - 1]);
        const LevelFigures wide = levelFigures(m, level, kLevelRadii[level]);
        EXPECT_GE(wide.falseMatches, narrow.falseMatches);
    }
}

TEST_F(CalibrationHoldOut, ClassesOrderedByCloseness) {
    const Measured& m = *measured_;
    const double shot = median(m.positives[0]), moment = median(m.positives[1]), sceneMedian = median(m.positives[2]);
    const double negative = median(m.negatives);
    EXPECT_LT(shot, moment);
    EXPECT_LT(moment, sceneMedian);
    EXPECT_LT(sceneMedian, negative);
    // Unrelated pictures sit beyond the loose radius.
    EXPECT_GT(calibratedDistance(float(negative)), kLevelRadii[2]);
}

}  // namespace
}  // namespace kerravine
