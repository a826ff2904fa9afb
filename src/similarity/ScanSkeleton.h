// The part both similarity scans share: photos in path order, one extraction per photo on a
// thread pool (at most four at once, started in order), a throttled progress clock and the
// results gathered back in path order.
//
//   ScanSlots<R> slots = extractInPathOrder<R>(photos, concurrency, pool, token,
//       [&](const Photo& p, const std::stop_token& child) { return R{...}; },
//       [&](size_t done, size_t total) { ... });
//
// It blocks the calling thread until every started child has returned, whatever ends it.
#pragma once

#include "platform/Background.h"
#include "platform/Errors.h"
#include "similarity/SimilarityTypes.h"

#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <deque>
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

namespace detail {

// Children on the pool; the parent takes their results one at a time. The destructor stops
// and awaits them all, so no child outlives the parent's stack.
template <class Result>
class ScanChildren {
public:
    struct Done {
        size_t index = 0;
        std::optional<Result> result;
        std::exception_ptr failure;  // Cancelled or what the extraction threw
    };

    ScanChildren(QThreadPool& pool, const std::stop_token& outer)
        : pool_(pool), forward_(outer, [this] { stop_.request_stop(); }) {}
    ScanChildren(const ScanChildren&) = delete;
    ScanChildren& operator=(const ScanChildren&) = delete;
    ~ScanChildren() {
        stop_.request_stop();
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return running_ == 0; });
    }

    std::stop_token token() const { return stop_.get_token(); }

    template <class Fn>
    void start(size_t index, Fn work) {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        pool_.start([this, index, work = std::move(work)]() mutable {
            Done done{index, std::nullopt, nullptr};
            try {
                done.result.emplace(work());
            } catch (...) {
                done.failure = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            finished_.push_back(std::move(done));
            --running_;
            ready_.notify_all();
        });
    }

    Done next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !finished_.empty(); });
        Done done = std::move(finished_.front());
        finished_.pop_front();
        return done;
    }

private:
    QThreadPool& pool_;
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> forward_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Done> finished_;
    int running_ = 0;
};

}  // namespace detail

// Runs `extract(photo, childToken)` for each photo, in path order, at most `concurrency`
// (1 to 4) at once on `pool` (null: pools::compute()); `finished(done, total)` follows each
// result on the calling thread. Throws Cancelled when `token` stops or a child throws it,
// and rethrows anything else a child throws.
template <class Result, class Extract, class Finished>
ScanSlots<Result> extractInPathOrder(const PhotoList& photos, int concurrency, QThreadPool* pool,
                                     const std::stop_token& token, const Extract& extract, const Finished& finished) {
    ScanSlots<Result> slots{inPathOrder(photos), {}};
    const size_t total = static_cast<size_t>(slots.photos.size());
    const size_t width = static_cast<size_t>(std::clamp(concurrency, 1, kMaxScanChildren));
    std::vector<std::optional<Result>> results(total);
    {
        detail::ScanChildren<Result> children(pool ? *pool : pools::compute(), token);
        const std::stop_token childToken = children.token();
        size_t nextToStart = 0;
        const auto startNext = [&] {
            const size_t index = nextToStart++;
            const Photo& photo = slots.photos[static_cast<qsizetype>(index)];
            // Children read the photo list and `extract` in place: both outlive the group.
            children.start(index, [&photo, &extract, childToken] { return extract(photo, childToken); });
        };
        while (nextToStart < std::min(total, width)) {
            checkCancelled(token);
            startNext();
        }
        for (size_t done = 0; done < total;) {
            typename detail::ScanChildren<Result>::Done r = children.next();
            if (r.failure) std::rethrow_exception(r.failure);
            checkCancelled(token);
            results[r.index] = std::move(r.result);
            ++done;
            finished(done, total);
            checkCancelled(token);
            if (nextToStart < total) startNext();
        }
    }
    checkCancelled(token);
    slots.results.reserve(total);
    for (std::optional<Result>& r : results) slots.results.push_back(std::move(*r));
    return slots;
}

}  // namespace kerravine
