#include "library/PerformanceDiagnostics.h"

#include "platform/Background.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Json.h"

#include <QCoreApplication>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kerravine {

namespace {

constexpr double kRecordInterval = 1.0;  // seconds
constexpr long kTickNs = 16'000'000;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr json::Style kLogStyle{.pretty = true, .sortedKeys = true};

// A record as an element of the log's array, which `w` has open.
void writeRecord(json::Writer& w, const PerformanceRecord& r) {
    const std::pair<const char*, double> fields[] = {
        {"elapsed", r.elapsed},
        {"footprintMB", r.footprintMB},
        {"maxMainQueueDelayMS", r.maxMainQueueDelayMS},
        {"p95MainQueueDelayMS", r.p95MainQueueDelayMS},
        {"peakMB", r.peakMB},
    };
    w.beginObject();
    for (const auto& [key, value] : fields) {
        w.plainKey(key);
        w.number(std::isfinite(value) ? value : 0);
    }
    w.endObject();
}

}  // namespace

// What the sampler thread and the probes share, under `mutex`. Probes hold it by shared_ptr,
// so one that runs after the sampler is gone touches nothing freed.
struct PerformanceSampler::Probes {
    std::mutex mutex;
    bool pending = false;
    double postedAt = 0;
    std::vector<double> delays;  // ms, since the last record
};

PerformanceSampler::PerformanceSampler(std::filesystem::path output, Hooks hooks)
    : output_(std::move(output)), hooks_(std::move(hooks)), probes_(std::make_shared<Probes>()) {
    if (!hooks_.clock) hooks_.clock = steadySeconds;
    started_ = hooks_.clock();
    lastWrite_ = started_;
}

PerformanceSampler::~PerformanceSampler() { closeLog(); }

size_t PerformanceSampler::p95Index(size_t n) {
    return std::min(n - 1, size_t(std::floor(double(n) * 0.95)));
}

PerformanceRecord PerformanceSampler::makeRecord(const std::vector<double>& sortedDelays, double footprintMB,
                                                 double peakMB, double now, double started) {
    PerformanceRecord r;
    r.elapsed = now - started;
    r.footprintMB = footprintMB;
    r.peakMB = peakMB;
    if (!sortedDelays.empty()) {
        r.maxMainQueueDelayMS = sortedDelays.back();
        r.p95MainQueueDelayMS = sortedDelays[p95Index(sortedDelays.size())];
    }
    return r;
}

void PerformanceSampler::appendJson(std::string& out, const PerformanceRecord& r) {
    // Indented as an element of the array; the in-place append writes it after ",\n".
    out += "  ";
    json::Writer w(out, kLogStyle, 1);
    writeRecord(w, r);
}

std::string PerformanceSampler::toJson(const std::vector<PerformanceRecord>& records) {
    std::string out;
    json::Writer w(out, kLogStyle);
    w.beginArray();
    for (const PerformanceRecord& r : records) writeRecord(w, r);
    w.endArray();
    out += '\n';
    return out;
}

void PerformanceSampler::sample() {
    const std::optional<double> footprint = hooks_.footprint ? hooks_.footprint() : std::nullopt;
    footprint_ = footprint.value_or(0);
    peak_ = std::max(peak_, footprint_);
    const double now = hooks_.clock();
    bool post = false;
    {
        std::lock_guard lock(probes_->mutex);
        if (!probes_->pending) {
            probes_->pending = true;
            probes_->postedAt = now;
            post = true;
        }
    }
    if (post && hooks_.post) {
        std::weak_ptr<Probes> weak = probes_;
        auto clock = hooks_.clock;
        hooks_.post([weak, clock] {
            // A probe that runs after its sampler is gone reads nothing, not even the clock.
            std::shared_ptr<Probes> p = weak.lock();
            if (!p) return;
            const double t = clock();
            std::lock_guard lock(p->mutex);
            p->delays.push_back((t - p->postedAt) * 1000);
            p->pending = false;
        });
    }
    if (now - lastWrite_ >= kRecordInterval) makeRecord(now, footprint_);
}

void PerformanceSampler::record() { makeRecord(hooks_.clock(), footprint_); }

void PerformanceSampler::makeRecord(double now, double footprint) {
    std::vector<double> delays;
    {
        std::lock_guard lock(probes_->mutex);
        delays.swap(probes_->delays);
        // Unanswered so far: at least this long, however long it will turn out to be.
        if (probes_->pending && probes_->postedAt < now) delays.push_back((now - probes_->postedAt) * 1000);
    }
    std::sort(delays.begin(), delays.end());
    records_.push_back(makeRecord(delays, footprint, peak_, now, started_));
    writeLog();
    lastWrite_ = now;
}

bool PerformanceSampler::logStillOurs() const {
    // Removed, replaced (an editor's save, a script's mv) or cut since the last write: the
    // records would go to a file nobody sees, or land past the end of a shorter one.
    struct stat named {}, open {};
    if (::stat(output_.c_str(), &named) != 0 || ::fstat(fd_, &open) != 0) return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino && int64_t(open.st_size) == logSize_;
}

void PerformanceSampler::closeLog() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void PerformanceSampler::writeLog() {
    static const int64_t page = std::max<long>(::sysconf(_SC_PAGESIZE), 512);
    buffer_.clear();
    if (fd_ >= 0 && logStillOurs()) {
        // Replace the closing "\n]\n" by the new record and a new closing bracket.
        buffer_ += ",\n";
        appendJson(buffer_, records_.back());
        buffer_ += "\n]\n";
        const int64_t at = logSize_ - 3;
        const int64_t end = at + int64_t(buffer_.size());
        // The kernel copies a write into the file page by page and a kill stops it only
        // between pages: a write within one page lands whole or not at all, so the file stays
        // one array. A record that would cross into the next page is written whole instead.
        if (at > 0 && at / page == (end - 1) / page &&
            ::pwrite(fd_, buffer_.data(), buffer_.size(), at) == ssize_t(buffer_.size())) {
            logSize_ = end;
            return;
        }
        buffer_.clear();
    }
    closeLog();
    // A full write: the first one, after a failure, a replaced log or a page boundary. A
    // missing folder stays missing.
    const std::filesystem::path folder = output_.parent_path().empty() ? "." : output_.parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return;
    buffer_ = toJson(records_);
    // Beside the log and renamed over it, so a kill leaves the old one or the new one. Not
    // synced: a diagnostic log is not worth stalling the sampler on the disk.
    std::filesystem::path temp;
    try {
        UniqueFd fd = createHiddenTemporary(folder, output_.filename().native(), temp);
        writeAll(fd.get(), buffer_, temp);
        if (::rename(temp.c_str(), output_.c_str()) != 0) throwErrno(output_);
        fd_ = fd.release();
    } catch (const std::exception&) {
        if (!temp.empty()) ::unlink(temp.c_str());
        return;
    }
    logSize_ = int64_t(buffer_.size());
}

// ---- AnonymousMemory ----

AnonymousMemory::AnonymousMemory(const std::filesystem::path& statm)
    : fd_(::open(statm.c_str(), O_RDONLY | O_CLOEXEC)), pageSize_(::sysconf(_SC_PAGESIZE)) {}

AnonymousMemory::~AnonymousMemory() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<double> AnonymousMemory::parseMB(std::string_view statm, long pageSize) {
    // "size resident shared text lib data dt", in pages.
    long long fields[3] = {};
    const char* p = statm.data();
    const char* end = p + statm.size();
    for (long long& f : fields) {
        while (p < end && *p == ' ') ++p;
        const auto r = std::from_chars(p, end, f);
        if (r.ec != std::errc()) return std::nullopt;
        p = r.ptr;
    }
    const long long anonymous = std::max(0LL, fields[1] - fields[2]);
    return double(anonymous) * double(pageSize) / 1048576.0;
}

std::optional<double> AnonymousMemory::readMB() const {
    if (fd_ < 0) return std::nullopt;
    char buf[256];
    const ssize_t n = ::pread(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    return parseMB(std::string_view(buf, size_t(n)), pageSize_);
}

// ---- PerformanceDiagnostics ----

namespace {
PerformanceDiagnostics* theInstance = nullptr;
}

PerformanceDiagnostics* PerformanceDiagnostics::instance() { return theInstance; }

PerformanceDiagnostics* PerformanceDiagnostics::startIfRequested() {
    if (theInstance) return theInstance;
    const char* value = std::getenv("KERRAVINE_PERF_OUTPUT");
    if (!value || !*value) return nullptr;
    std::error_code ec;
    std::filesystem::path output = std::filesystem::absolute(value, ec);
    if (ec) return nullptr;
    // Outlives every static: never destroyed, stopped when the application is about to quit.
    static AnonymousMemory* memory = new AnonymousMemory;
    PerformanceSampler::Hooks hooks;
    hooks.footprint = [] { return memory->readMB(); };
    // The application as read here, on the GUI thread: the sampler never reads the global.
    QObject* app = QCoreApplication::instance();
    hooks.post = [app](std::function<void()> probe) {
        if (app) postToMain(app, std::move(probe));
    };
    // Stopped by the quit path once every other worker is joined (a monitor, RunningWorkers.h),
    // so its last record is made after theirs have ended.
    theInstance = new PerformanceDiagnostics(std::move(output), std::move(hooks));
    return theInstance;
}

PerformanceDiagnostics::PerformanceDiagnostics(std::filesystem::path output, PerformanceSampler::Hooks hooks)
    : sampler_(std::move(output), std::move(hooks)),
      thread_("perf-log", [this](std::stop_token stop) { run(stop); }, JoinOrder::monitors) {}

PerformanceDiagnostics::~PerformanceDiagnostics() { stop(); }

void PerformanceDiagnostics::stop() { thread_.join(); }

void PerformanceDiagnostics::run(const std::stop_token& stop) {
    // A utility thread: below the GUI and the workers.
    ::setpriority(PRIO_PROCESS, ::gettid(), 5);
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    while (!stop.stop_requested()) {
        sampler_.sample();
        // Next deadline on the 16 ms grid; deadlines already missed are skipped, not caught up.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        do {
            deadline.tv_nsec += kTickNs;
            if (deadline.tv_nsec >= 1'000'000'000) {
                deadline.tv_nsec -= 1'000'000'000;
                ++deadline.tv_sec;
            }
        } while (deadline.tv_sec < now.tv_sec || (deadline.tv_sec == now.tv_sec && deadline.tv_nsec <= now.tv_nsec));
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
    // The last record, on this thread like every other: the sampler is never shared.
    sampler_.record();
}

}  // namespace kerravine
