// The calibration checked on the held-out wallpapers of the committed corpus list: pictures
// the fitting never saw, with the same fixed-seed variants as the calibration tool. The
// expected figures are those of tools/calibration-report.md; a print change must bring new
// figures (and a new revision). Without the pictures the test skips; a listed picture that
// differs from the list fails it.
#include "CalibrationCorpus.h"
#include "similarity/visual/FeaturePrint.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kerravine {
namespace {

using namespace calibration;

struct LevelExpectation {
    double minRecall;
    size_t falseMatches;  // as measured when the figures were committed
    double budget;        // false matches allowed per pair of different pictures
};

// Held-out figures of print revision kExpectedRevision with 3 variants per class. A small
// allowance covers decoder, Qt scaling and processor differences between machines: recall
// may fall by the allowance, and false matches may rise up to the level's budget, never
// beyond it.
constexpr int64_t kExpectedRevision = 2;
constexpr int kPerClass = 3;
constexpr int kMinHeldOutSources = 15;
constexpr LevelExpectation kExpected[kVariantClasses] = {
    {0.96, 0, 1e-5},  // strict: same shot
    {0.94, 0, 1e-4},  // balanced: same shot and same moment
    {0.99, 4, 5e-4},  // loose: all three
};
constexpr double kRecallAllowance = 0.02;
// The next shots of a scene (pans, zoom-ins, a figure walked in) alone at the loose radius.
constexpr double kSameSceneAtLoose = 1.00;

// Why the held-out figures cannot be measured from this corpus; empty when they can.
std::string skipReason(const Corpus& c) {
    const auto heldOut = std::count_if(c.sources.begin(), c.sources.end(), [](const Source& s) { return !inFitSplit(s.name); });
    if (heldOut >= kMinHeldOutSources) return {};
    std::string reason = "only " + std::to_string(heldOut) + " held-out pictures of the corpus list are installed, " +
                         std::to_string(kMinHeldOutSources) + " needed (packages " + corpusPackages().join(", ").toStdString() +
                         "); " + std::to_string(c.missing.size()) + " listed pictures missing:";
    for (const QString& m : c.missing) reason += "\n  " + m.toStdString();
    return reason;
}

double median(std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

class CalibrationHoldOut : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        corpus_ = new Corpus(loadCorpus(readCorpusList(corpusListPath())));
        if (corpus_->changed.isEmpty() && skipReason(*corpus_).empty()) measured_ = new Measured(measure(corpus_->sources, false, kPerClass));
    }
    static void TearDownTestSuite() {
        delete measured_;
        measured_ = nullptr;
        delete corpus_;
        corpus_ = nullptr;
    }
    void SetUp() override {
        if (!corpus_->changed.isEmpty()) FAIL() << "pictures differ from the corpus list:\n  " << corpus_->changed.join("\n  ").toStdString();
        if (const std::string reason = skipReason(*corpus_); !reason.empty()) GTEST_SKIP() << reason;
        if (measured_->sources < kMinHeldOutSources)
            GTEST_SKIP() << "only " << measured_->sources << " held-out pictures have enough detail to print";
    }
    static Corpus* corpus_;
    static Measured* measured_;
};
Corpus* CalibrationHoldOut::corpus_ = nullptr;
Measured* CalibrationHoldOut::measured_ = nullptr;

// Without the packages (here: the list's pictures looked for under an empty folder) the
// reason names how many and which pictures are missing.
TEST(CalibrationHoldOutSkip, NamesTheMissingPictures) {
    const test::TempDir empty;
    const std::vector<PinnedPicture> listed = readCorpusList(corpusListPath());
    const Corpus c = loadCorpus(listed, QString::fromStdString(empty.path().string()));
    EXPECT_TRUE(c.sources.empty());
    const std::string reason = skipReason(c);
    EXPECT_NE(reason.find("only 0 held-out pictures"), std::string::npos) << reason;
    EXPECT_NE(reason.find(std::to_string(listed.size()) + " listed pictures missing"), std::string::npos) << reason;
    EXPECT_NE(reason.find(listed.front().path.toStdString() + ": not installed (package " + listed.front().package.toStdString() + ")"),
              std::string::npos)
        << reason;
}

TEST_F(CalibrationHoldOut, FiguresPerLevelAsCommitted) {
    ASSERT_EQ(kFeaturePrintRevision, kExpectedRevision) << "a new print needs new held-out figures";
    const Measured& m = *measured_;
    for (int level = 0; level < kVariantClasses; ++level) {
        SCOPED_TRACE(level);
        const LevelFigures f = levelFigures(m, level, kLevelRadii[level]);
        EXPECT_EQ(f.positives, size_t(m.sources * kPerClass * (level + 1)));
        EXPECT_GE(f.recall(), kExpected[level].minRecall - kRecallAllowance);
        const auto allowed = size_t(kExpected[level].budget * double(f.negatives));
        ASSERT_LE(kExpected[level].falseMatches, allowed) << "the committed figures break the level's budget";
        EXPECT_LE(f.falseMatches, allowed);
    }
    EXPECT_GE(classFigures(m, int(VariantClass::sameScene), kLevelRadii[2]).recall(), kSameSceneAtLoose - kRecallAllowance);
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
