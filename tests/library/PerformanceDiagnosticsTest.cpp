#include "library/PerformanceDiagnostics.h"
#include "platform/Background.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Removed, replaced by another file, cut in place: by the next record (one second) the path
// names a whole log again.
TEST(PerformanceDiagnostics, ALogRemovedOrReplacedIsWrittenWholeAtTheNextRecord) {
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> act;
    } cases[] = {
        {"removed", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
        {"replaced by a rename",
         [](const std::filesystem::path& p) {
             test::writeFile(p.parent_path() / "other.json", "[]\n");
             std::filesystem::rename(p.parent_path() / "other.json", p);
         }},
        {"cut in place", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 10); }},
        {"grown in place", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << "\n\n"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto out = dir / "perf.json";
        Rig rig(out);
        while (rig.sampler.records().size() < 3) rig.tick(1);
        c.act(out);
        const double at = rig.now;
        while (rig.sampler.records().size() < 4) rig.tick(1);
        EXPECT_LE(rig.now - at, 1.0 + 0.05);
        EXPECT_EQ(readFile(out), PerformanceSampler::toJson(rig.sampler.records()));
        // And the log grows from there.
        while (rig.sampler.records().size() < 6) rig.tick(1);
        EXPECT_EQ(readFile(out), PerformanceSampler::toJson(rig.sampler.records()));
    }
}

// What a kill can leave: every change made in place lies within one page of the file, which
// the kernel writes whole or not at all; a record that would cross a page boundary replaces
// the file instead.
TEST(PerformanceDiagnostics, EveryInPlaceWriteStaysWithinOnePage) {
    TempDir dir;
    const auto out = dir / "perf.json";
    Rig rig(out);
    const long page = ::sysconf(_SC_PAGESIZE);
    int inPlace = 0, replaced = 0;
    std::string before;
    ino_t inodeBefore = 0;
    for (size_t n = 1; n <= 120; ++n) {
        while (rig.sampler.records().size() < n) rig.tick(1);
        const std::string after = readFile(out);
        ASSERT_EQ(after, PerformanceSampler::toJson(rig.sampler.records())) << n;
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        if (n > 1 && st.st_ino == inodeBefore) {
            ++inPlace;
            size_t first = 0;
            while (first < before.size() && before[first] == after[first]) ++first;
            EXPECT_EQ(first / page, (after.size() - 1) / page) << "record " << n << " crosses a page in place";
        } else if (n > 1) {
            ++replaced;
        }
        before = after;
        inodeBefore = st.st_ino;
    }
    EXPECT_GT(inPlace, 100);  // the log still grows in place nearly always
    EXPECT_GT(replaced, 0);   // 120 records are several pages
    EXPECT_GT(before.size(), size_t(2 * page));
}

TEST(PerformanceDiagnostics, AKillAtAnyMomentLeavesAWholeArray) {
    for (const int64_t killAt : {2'000, 4'096, 9'000, 20'000, 40'000}) {
        SCOPED_TRACE(killAt);
        TempDir dir;
        const auto out = dir / "perf.json";
        const pid_t child = ::fork();
        if (child == 0) {
            // A record at every sample, as fast as the file takes them.
            double now = 0;
            PerformanceSampler sampler(out, {[&now] { return now; }, [] { return 1.5; }, {}});
            for (;;) {
                now += 1;
                sampler.sample();
            }
        }
        ASSERT_GT(child, 0);
        std::error_code ec;
        while (std::filesystem::file_size(out, ec) < uintmax_t(killAt) || ec)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const QJsonArray log = parseLog(out);
        ASSERT_FALSE(log.isEmpty());
        for (qsizetype i = 0; i < log.size(); ++i)
            EXPECT_EQ(log[i].toObject().value(QStringLiteral("elapsed")).toDouble(), double(i + 1));
    }
}

TEST(PerformanceDiagnostics, ABlockedGuiThreadShowsInTheLog) {
    TempDir dir;
    const auto out = dir / "perf.json";
    // The sampler's own thread and the real GUI thread, over a clock the test moves.
    auto now = std::make_shared<std::atomic<double>>(100.0);
    // Shared with the probes: one may still wait in the event queue when the test ends.
    auto posted = std::make_shared<std::atomic<int>>(0);
    auto answered = std::make_shared<std::atomic<int>>(0);
    PerformanceSampler::Hooks hooks;
    hooks.clock = [now] { return now->load(); };
    hooks.footprint = [] { return std::optional<double>(42.0); };
    hooks.post = [posted, answered](std::function<void()> probe) {
        ++*posted;
        postToMain([probe = std::move(probe), answered] {
            probe();
            ++*answered;
        });
    };
    PerformanceDiagnostics diagnostics(out, hooks);
    ASSERT_TRUE(waitUntil([&] { return *answered >= 2; }));  // answered at once: 0 ms
    // The GUI thread stops answering; one probe is in flight and no other is posted.
    while (*posted == *answered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *now = 101.0;
    std::error_code ec;
    while (!std::filesystem::exists(out, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QJsonArray log = parseLog(out);
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].toObject().value(QStringLiteral("maxMainQueueDelayMS")).toDouble(), 1000.0);  // a stall, not 0
    // It answers 1.25 s after the post; that delay is the next record's.
    *now = 101.25;
    const int late = *answered;
    ASSERT_TRUE(waitUntil([&] { return *answered > late; }));
    *now = 102.1;
    ASSERT_TRUE(waitUntil([&] { return parseLog(out).size() == 2; }));
    log = parseLog(out);
    EXPECT_EQ(log[1].toObject().value(QStringLiteral("maxMainQueueDelayMS")).toDouble(), 1250.0);
    diagnostics.stop();
    log = parseLog(out);
    ASSERT_EQ(log.size(), 3);
    const QJsonObject last = log.last().toObject();
    EXPECT_EQ(last.keys(), (QStringList{QStringLiteral("elapsed"), QStringLiteral("footprintMB"),
                                        QStringLiteral("maxMainQueueDelayMS"), QStringLiteral("p95MainQueueDelayMS"),
                                        QStringLiteral("peakMB")}));
    EXPECT_EQ(last.value(QStringLiteral("footprintMB")).toDouble(), 42.0);
    EXPECT_NEAR(last.value(QStringLiteral("elapsed")).toDouble(), 2.1, 1e-9);  // the last record, made by stop()
}
