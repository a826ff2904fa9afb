#include "library/PerformanceDiagnostics.h"
#include "platform/Background.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kerravine;
using test::TempDir;
using test::readFile;
using test::waitUntil;

namespace {

// A sampler over a clock the test sets, a footprint the test sets, and probes the test runs
// (or holds, as a blocked GUI thread would).
struct Rig {
    double now = 100.0;
    std::optional<double> footprint = 50.0;
    std::vector<std::function<void()>> probes;
    PerformanceSampler sampler;

    explicit Rig(std::filesystem::path output)
        : sampler(std::move(output), PerformanceSampler::Hooks{[this] { return now; }, [this] { return footprint; },
                                                                [this](std::function<void()> p) {
                                                                    probes.push_back(std::move(p));
                                                                }}) {}
    // Runs the probes in flight `afterMs` after they were posted (at `now`).
    void answer(double afterMs) {
        now += afterMs / 1000;
        auto list = std::move(probes);
        probes.clear();
        for (auto& p : list) p();
    }
    // One 16 ms tick whose probe the GUI thread answers after `delayMs`.
    void tick(double delayMs) {
        sampler.sample();
        answer(delayMs);
        now += std::max(0.0, 0.016 - delayMs / 1000);
    }
};

QJsonArray parseLog(const std::filesystem::path& p) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(readFile(p)), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return doc.array();
}

}  // namespace

TEST(PerformanceDiagnostics, P95IndexAndEmptyWindows) {
    const std::pair<size_t, size_t> table[] = {{1, 0}, {2, 1}, {19, 18}, {20, 19}, {21, 19}, {100, 95}, {63, 59}};
    for (const auto& [n, index] : table) EXPECT_EQ(PerformanceSampler::p95Index(n), index) << n;

    const PerformanceRecord none = PerformanceSampler::makeRecord({}, 12.5, 20, 105, 100);
    EXPECT_EQ(none, (PerformanceRecord{5, 12.5, 0, 0, 20}));
    const PerformanceRecord one = PerformanceSampler::makeRecord({7.5}, 1, 2, 101, 100);
    EXPECT_EQ(one.maxMainQueueDelayMS, 7.5);
    EXPECT_EQ(one.p95MainQueueDelayMS, 7.5);
    std::vector<double> hundred;
    for (int i = 1; i <= 100; ++i) hundred.push_back(i);
    const PerformanceRecord many = PerformanceSampler::makeRecord(hundred, 1, 2, 101, 100);
    EXPECT_EQ(many.maxMainQueueDelayMS, 100);
    EXPECT_EQ(many.p95MainQueueDelayMS, 96);  // the 96th smallest
}

TEST(PerformanceDiagnostics, LogIsAPrettyArrayWithSortedKeys) {
    const std::string json = PerformanceSampler::toJson({{1.016, 53.25, 4, 2.5, 60}, {2, 0, 0, 0, 60}});
    EXPECT_EQ(json,
              "[\n"
              "  {\n"
              "    \"elapsed\": 1.016,\n"
              "    \"footprintMB\": 53.25,\n"
              "    \"maxMainQueueDelayMS\": 4,\n"
              "    \"p95MainQueueDelayMS\": 2.5,\n"
              "    \"peakMB\": 60\n"
              "  },\n"
              "  {\n"
              "    \"elapsed\": 2,\n"
              "    \"footprintMB\": 0,\n"
              "    \"maxMainQueueDelayMS\": 0,\n"
              "    \"p95MainQueueDelayMS\": 0,\n"
              "    \"peakMB\": 60\n"
              "  }\n"
              "]\n");
    EXPECT_EQ(PerformanceSampler::toJson({}), "[\n]\n");
}

TEST(PerformanceDiagnostics, OneRecordASecondWithTheDelaysOfItsWindow) {
    TempDir dir;
    Rig rig(dir / "perf.json");
    // One probe at a time: 60 ticks answered after 1 ms, one after 30 ms.
    for (int i = 0; i < 60; ++i) rig.tick(1);
    rig.tick(30);
    EXPECT_TRUE(rig.sampler.records().empty());
    while (rig.sampler.records().empty()) rig.tick(2);
    const PerformanceRecord& r = rig.sampler.records()[0];
    EXPECT_NEAR(r.elapsed, 1.0, 0.02);
    EXPECT_NEAR(r.maxMainQueueDelayMS, 30, 1e-6);
    EXPECT_NEAR(r.p95MainQueueDelayMS, 1, 1e-6);  // 62 delays: index 58 of 60 ones, a 2 and the 30
    EXPECT_EQ(r.footprintMB, 50);
    EXPECT_EQ(r.peakMB, 50);
}

TEST(PerformanceDiagnostics, AGuiThreadBlockedForTheWholeSecondIsAStallNotZero) {
    TempDir dir;
    Rig rig(dir / "perf.json");
    rig.tick(1);
    // The GUI thread stops answering: one probe stays in flight, no new one is posted.
    const double blockedAt = rig.now;
    rig.sampler.sample();
    const size_t posted = rig.probes.size();
    while (rig.sampler.records().empty()) {
        rig.now += 0.016;
        rig.sampler.sample();
    }
    EXPECT_EQ(rig.probes.size(), posted);
    const PerformanceRecord stalled = rig.sampler.records()[0];
    EXPECT_NEAR(stalled.maxMainQueueDelayMS, (rig.now - blockedAt) * 1000, 1e-6);
    EXPECT_GT(stalled.maxMainQueueDelayMS, 900);
    // Still blocked in the next window: the stall keeps growing.
    while (rig.sampler.records().size() < 2) {
        rig.now += 0.016;
        rig.sampler.sample();
    }
    EXPECT_GT(rig.sampler.records()[1].maxMainQueueDelayMS, 1900);
    // The probe finally runs: its whole wait shows in the window where it ran.
    rig.answer(0);
    while (rig.sampler.records().size() < 3) rig.tick(1);
    EXPECT_GT(rig.sampler.records()[2].maxMainQueueDelayMS, 1900);
    while (rig.sampler.records().size() < 4) rig.tick(1);
    EXPECT_NEAR(rig.sampler.records()[3].maxMainQueueDelayMS, 1, 1e-6);
}

TEST(PerformanceDiagnostics, TheFileHoldsEveryRecordAfterEachWrite) {
    TempDir dir;
    const auto out = dir / "perf.json";
    Rig rig(out);
    for (size_t n = 1; n <= 5; ++n) {
        while (rig.sampler.records().size() < n) rig.tick(1);
        EXPECT_EQ(readFile(out), PerformanceSampler::toJson(rig.sampler.records())) << n;
    }
    EXPECT_EQ(parseLog(out).size(), 5);
}

TEST(PerformanceDiagnostics, AMissingFolderStaysSilentAndSamplingGoesOn) {
    TempDir dir;
    const auto out = dir / "not here" / "perf.json";
    Rig rig(out);
    while (rig.sampler.records().size() < 3) rig.tick(1);
    EXPECT_FALSE(std::filesystem::exists(dir / "not here"));
    // One record a second: the time of the last write moved on although nothing was written.
    EXPECT_NEAR(rig.sampler.records()[2].elapsed - rig.sampler.records()[1].elapsed, 1.0, 0.02);
    // Once the folder exists, the next write brings every record.
    std::filesystem::create_directories(dir / "not here");
    while (rig.sampler.records().size() < 4) rig.tick(1);
    EXPECT_EQ(parseLog(out).size(), 4);
}

TEST(PerformanceDiagnostics, AFailedMemoryReadGivesZeroAndKeepsThePeak) {
    TempDir dir;
    Rig rig(dir / "perf.json");
    rig.footprint = 80;
    rig.tick(1);
    rig.footprint = std::nullopt;
    while (rig.sampler.records().empty()) rig.tick(1);
    EXPECT_EQ(rig.sampler.records()[0].footprintMB, 0);
    EXPECT_EQ(rig.sampler.records()[0].peakMB, 80);
}

TEST(PerformanceDiagnostics, AnonymousMemoryFromStatm) {
    EXPECT_EQ(AnonymousMemory::parseMB("1000 300 44 10 0 500 0\n", 4096), (300 - 44) * 4096 / 1048576.0);
    EXPECT_EQ(AnonymousMemory::parseMB("1000 30 44 10 0 500 0\n", 4096), 0.0);
    EXPECT_FALSE(AnonymousMemory::parseMB("garbage", 4096));
    EXPECT_FALSE(AnonymousMemory(std::filesystem::path("/nonexistent/statm")).readMB());
    const auto real = AnonymousMemory().readMB();
    ASSERT_TRUE(real);
    EXPECT_GT(*real, 0);
}

TEST(PerformanceDiagnostics, NothingWithoutTheVariable) {
    ::unsetenv("KERRAVINE_PERF_OUTPUT");
    EXPECT_EQ(PerformanceDiagnostics::startIfRequested(), nullptr);
    EXPECT_EQ(PerformanceDiagnostics::instance(), nullptr);
}

TEST(PerformanceDiagnostics, ABlockedGuiThreadShowsInTheLog) {
    TempDir dir;
    const auto out = dir / "perf.json";
    AnonymousMemory memory;
    PerformanceSampler::Hooks hooks;
    hooks.footprint = [&memory] { return memory.readMB(); };
    hooks.post = [](std::function<void()> probe) { postToMain(std::move(probe)); };
    PerformanceDiagnostics diagnostics(out, hooks);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(out); }));
    QThread::msleep(300);  // the GUI thread does not answer meanwhile
    const auto blockedRecord = [&] {
        for (const QJsonValue& v : parseLog(out))
            if (v.toObject().value(QStringLiteral("maxMainQueueDelayMS")).toDouble() >= 250) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(blockedRecord));
    diagnostics.stop();
    const QJsonArray log = parseLog(out);
    ASSERT_GE(log.size(), 2);
    const QJsonObject last = log.last().toObject();
    EXPECT_EQ(last.keys(), (QStringList{QStringLiteral("elapsed"), QStringLiteral("footprintMB"),
                                        QStringLiteral("maxMainQueueDelayMS"), QStringLiteral("p95MainQueueDelayMS"),
                                        QStringLiteral("peakMB")}));
    EXPECT_GT(last.value(QStringLiteral("footprintMB")).toDouble(), 0);
}
