// PerformanceDiagnostics: the optional performance log. When KERRAVINE_PERF_OUTPUT names a
// file at launch, a sampler thread wakes every 16 ms, reads the memory footprint, keeps one
// probe in flight on the GUI thread to measure how long it takes to answer, and once a second
// adds a record to the log, a JSON array of objects with the keys (sorted) "elapsed",
// "footprintMB", "maxMainQueueDelayMS", "p95MainQueueDelayMS" and "peakMB".
//
//   PerformanceDiagnostics::startIfRequested();   // GUI thread, once the application exists
//
// Without the variable nothing is created and nothing is written. The sampler stops at quit
// once every other worker has been joined (RunningWorkers.h), after a last record.
//
// Footprint: the process's anonymous resident memory, (resident - shared) pages of
// /proc/self/statm; file-backed pages the kernel can drop are not part of it. Memory of the
// graphics driver is not visible here.
//
// A probe still unanswered when a record is made counts with the time it has waited so far,
// so a GUI thread stalled for the whole second shows as a stall, not as 0 ms.
//
// The log grows in place: a full write when the file is (re)made, then each record replaces
// the closing bracket, so a write costs the same however long the log is. Each in-place write
// stays within one page of the file, which a kill cannot cut, so the file is a complete JSON
// array whenever the process dies; a record that would cross a page boundary is written whole
// (atomically, beside the file and renamed over it). Before each record the path is checked to
// still name the open file (device, inode and size): a log removed, replaced or cut meanwhile
// is written whole again, at the latest one second later. An output folder that does not
// exist, or a failing write, is silent; the next record tries again with a full write.
#pragma once

#include "platform/Worker.h"

#include <QObject>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kerravine {

struct PerformanceRecord {
    double elapsed = 0;  // seconds since the diagnostics started
    double footprintMB = 0;
    double maxMainQueueDelayMS = 0;
    double p95MainQueueDelayMS = 0;
    double peakMB = 0;
    friend bool operator==(const PerformanceRecord&, const PerformanceRecord&) = default;
};

// The sampling and the log without a thread of their own: the caller calls sample() on one
// thread (the sampler's), probes run wherever `post` sends them.
class PerformanceSampler {
public:
    struct Hooks {
        std::function<double()> clock;                     // monotonic seconds
        std::function<std::optional<double>()> footprint;  // MB; none when the read failed
        std::function<void(std::function<void()>)> post;   // runs a probe on the GUI thread
    };

    PerformanceSampler(std::filesystem::path output, Hooks hooks);
    ~PerformanceSampler();

    // One tick: footprint and peak, a probe when none is in flight, a record once a second
    // has passed since the last one.
    void sample();
    // A record now, whatever the time since the last one (the last record at quit).
    void record();

    const std::vector<PerformanceRecord>& records() const { return records_; }
    double peakMB() const { return peak_; }

    // Index of the 95th percentile among n sorted values: min(n - 1, floor(n * 0.95)); n > 0.
    static size_t p95Index(size_t n);
    // `sortedDelays` ascending, in ms; 0 for both delays when empty.
    static PerformanceRecord makeRecord(const std::vector<double>& sortedDelays, double footprintMB, double peakMB,
                                        double now, double started);
    // The record as one indented object with sorted keys, appended to `out`.
    static void appendJson(std::string& out, const PerformanceRecord& record);
    static std::string toJson(const std::vector<PerformanceRecord>& records);

private:
    struct Probes;
    void makeRecord(double now, double footprint);
    void writeLog();
    bool logStillOurs() const;
    void closeLog();

    std::filesystem::path output_;
    Hooks hooks_;
    std::shared_ptr<Probes> probes_;  // shared with probes in flight
    std::vector<PerformanceRecord> records_;
    double started_;
    double lastWrite_;
    double footprint_ = 0;
    double peak_ = 0;
    int fd_ = -1;         // the log, open for appending records; -1: next write is a full one
    int64_t logSize_ = 0;
    std::string buffer_;  // reused for every write
};

// "/proc/self/statm": (resident - shared) pages in MB, through one pread of a kept descriptor.
class AnonymousMemory {
public:
    explicit AnonymousMemory(const std::filesystem::path& statm = "/proc/self/statm");
    ~AnonymousMemory();
    AnonymousMemory(const AnonymousMemory&) = delete;
    AnonymousMemory& operator=(const AnonymousMemory&) = delete;
    std::optional<double> readMB() const;
    // The MB of a statm text; none when it does not parse.
    static std::optional<double> parseMB(std::string_view statm, long pageSize);

private:
    int fd_ = -1;
    long pageSize_;
};

class PerformanceDiagnostics {
public:
    // Creates the one object when KERRAVINE_PERF_OUTPUT is set and not empty; GUI thread,
    // after the QCoreApplication exists. Returns it, or nullptr without the variable.
    static PerformanceDiagnostics* startIfRequested();
    static PerformanceDiagnostics* instance();

    // A sampler thread over `hooks` writing to `output`; stopped by stop() or destruction.
    PerformanceDiagnostics(std::filesystem::path output, PerformanceSampler::Hooks hooks);
    ~PerformanceDiagnostics();
    PerformanceDiagnostics(const PerformanceDiagnostics&) = delete;
    PerformanceDiagnostics& operator=(const PerformanceDiagnostics&) = delete;

    // Stops the sampler, which writes a last record, and joins it. Idempotent; from any thread.
    void stop();

private:
    void run(const std::stop_token& stop);

    PerformanceSampler sampler_;  // the sampler thread's only
    Worker thread_;               // last: starts once everything else is made
};

}  // namespace kerravine
