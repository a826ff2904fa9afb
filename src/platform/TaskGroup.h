// TaskGroup: a bounded parallel loop. Items 0..count-1 are claimed in index order by the
// caller and by up to `width - 1` helpers on a pool (default pools::compute()); results go
// where `fn(index)` stores them, by index.
//
//   std::vector<Digest> out(files.size());
//   runIndexed(files.size(), 4, token, [&](size_t i) { out[i] = digest(files[i]); });
//   checkCancelled(token);
//
// The caller takes part, so a busy pool only slows a loop and never stalls it, and loops
// may nest. A stop request or an item that throws ends the claims; the call returns once
// every claimed item has ended, and then rethrows the exception of the lowest index.
#pragma once

#include <QThreadPool>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

namespace kerravine {

class TaskGroup {
public:
    using Item = std::function<void(size_t index)>;

    // Starts the helpers; `fn` must outlive the group. Items run in `wait()` and `await()`
    // on the caller, and on the helpers from the start.
    TaskGroup(size_t count, int width, std::stop_token stop, Item fn, QThreadPool* pool = nullptr);
    // Ends the claims and waits for the claimed items; their exceptions are dropped.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Claims the rest in order on this thread, waits for every claimed item, then rethrows
    // the exception of the lowest index that threw. True when every item ran.
    bool wait();

    // Item `i`: runs it here unless a helper has it, waits for it, rethrows its exception.
    // False when it never ran (the stop came first, or an earlier item threw).
    bool await(size_t i);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Runs fn(0..count-1) as a TaskGroup and waits (see above). True when every item ran;
// false when the stop ended the claims early.
bool runIndexed(size_t count, int width, const std::stop_token& stop, const TaskGroup::Item& fn,
                QThreadPool* pool = nullptr);

// A value computed on a pool thread when one is free, else by get() on the caller. The
// destructor waits for a computation that has started, so what it reads may die after it.
template <class R>
class Spawned {
public:
    static Spawned ready(R value) {
        Spawned s;
        s.value_ = std::move(value);
        return s;
    }

    template <class F>
    static Spawned start(F fn, QThreadPool* pool = nullptr) {
        Spawned s;
        s.state_ = std::make_unique<State>();
        State* state = s.state_.get();
        state->fn = std::move(fn);
        state->group.emplace(1, 2, std::stop_token{}, [state](size_t) { state->value = state->fn(); }, pool);
        return s;
    }

    // The value; rethrows what the computation threw. Once.
    R get() {
        if (state_) {
            state_->group->await(0);
            value_ = std::move(state_->value);
            state_.reset();
        }
        return std::move(*value_);
    }

private:
    struct State {
        std::function<R()> fn;
        std::optional<R> value;
        std::optional<TaskGroup> group;  // last: ends first, before what its item uses
    };
    Spawned() = default;
    std::unique_ptr<State> state_;
    std::optional<R> value_;
};

}  // namespace kerravine
