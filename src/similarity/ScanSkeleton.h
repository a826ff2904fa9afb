// The part both similarity scans share: photos in path order, one extraction per photo in a
// task group (at most four at once, claimed in order), a throttled progress clock and the
// results gathered back in path order.
//
//   ScanSlots<R> slots = extractInPathOrder<R>(photos, concurrency, pool, token,
//       [&](const Photo& p, const std::stop_token& child) { return R{...}; },
//       [&](size_t done, size_t total) { ... });
//
// It blocks the calling thread, which extracts too, until every claimed child has
// returned, whatever ends it.
#pragma once

#include "platform/Errors.h"
#include "platform/TaskGroup.h"
#include "similarity/SimilarityTypes.h"

#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace kerravine {

// Most photos analysed at the same time.
inline constexpr int kMaxScanChildren = 4;
// Least time between two progress reports, in seconds.
inline constexpr double kScanProgressInterval = 0.1;

// Seconds of the steady clock: the scans' clock unless a test gives its own.
double steadySeconds();

// At most one report per interval; the last item of a phase always reports. One object
// may serve several phases, which then share the interval.
class ScanThrottle {
public:
    explicit ScanThrottle(std::function<double()> now) : now_(now ? std::move(now) : &steadySeconds) {}
    bool due(bool last) {
        const double t = now_();
        if (!last && last_ && t - *last_ < kScanProgressInterval) return false;
        last_ = t;
        return true;
    }

private:
    std::function<double()> now_;
    std::optional<double> last_;  // never reported yet
};

template <class Result>
struct ScanSlots {
    PhotoList photos;             // in path order
    std::vector<Result> results;  // parallel to `photos`
};

// Runs `extract(photo, childToken)` for each photo, claimed in path order, at most
// `concurrency` (1 to 4) at once: the calling thread and helpers on `pool` (null:
// pools::compute()). `finished(done, total)` follows each result, one call at a time.
// Throws Cancelled when `token` stops or a child throws it, and rethrows anything else a
// child throws.
template <class Result, class Extract, class Finished>
ScanSlots<Result> extractInPathOrder(const PhotoList& photos, int concurrency, QThreadPool* pool,
                                     const std::stop_token& token, const Extract& extract, const Finished& finished) {
    checkCancelled(token);
    ScanSlots<Result> slots{inPathOrder(photos), {}};
    const size_t total = static_cast<size_t>(slots.photos.size());
    const int width = std::clamp(concurrency, 1, kMaxScanChildren);
    std::vector<std::optional<Result>> results(total);
    // The children's token also stops once one of them fails, so the others end early; the
    // first failure to happen is the one the scan throws.
    std::stop_source childStop;
    const std::stop_callback forward(token, [&] { childStop.request_stop(); });
    const std::stop_token childToken = childStop.get_token();
    std::mutex reporting;
    size_t done = 0;
    std::exception_ptr failure;
    runIndexed(total, width, childToken, [&](size_t index) {
        try {
            std::optional<Result> r(extract(slots.photos[static_cast<qsizetype>(index)], childToken));
            checkCancelled(token);
            std::lock_guard lock(reporting);
            results[index] = std::move(r);
            finished(++done, total);
            checkCancelled(token);
        } catch (...) {
            std::lock_guard lock(reporting);
            if (!failure) failure = std::current_exception();
            childStop.request_stop();
        }
    }, pool);
    if (failure) std::rethrow_exception(failure);
    checkCancelled(token);
    slots.results.reserve(total);
    for (std::optional<Result>& r : results) slots.results.push_back(std::move(*r));
    return slots;
}

}  // namespace kerravine
