#include "platform/TaskGroup.h"

#include "platform/Background.h"

#include <algorithm>

namespace kerravine {

struct TaskGroup::Shared {
    enum class State { open, running, done };

    std::mutex mutex;
    std::condition_variable changed;
    Item fn;
    std::stop_token stop;
    std::vector<State> state;
    std::vector<std::exception_ptr> errors;
    size_t next = 0;  // no open item before this one
    int running = 0;
    bool closed = false;  // the group is gone or waited for: helpers claim nothing more
    bool failed = false;  // an item threw

    bool claimable() const { return !closed && !failed && !stop.stop_requested(); }

    // The first open item, claimed; -1 when there is none to claim.
    long claimNext() {
        std::lock_guard lock(mutex);
        if (!claimable()) return -1;
        while (next < state.size() && state[next] != State::open) ++next;
        if (next == state.size()) return -1;
        state[next] = State::running;
        ++running;
        return static_cast<long>(next++);
    }

    bool claim(size_t i) {
        std::lock_guard lock(mutex);
        if (state[i] != State::open || failed || stop.stop_requested()) return false;
        state[i] = State::running;
        ++running;
        return true;
    }

    void run(size_t i) {
        std::exception_ptr error;
        try {
            fn(i);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(mutex);
        state[i] = State::done;
        if (error) {
            errors[i] = std::move(error);
            failed = true;
        }
        --running;
        changed.notify_all();
    }
};

TaskGroup::TaskGroup(size_t count, int width, std::stop_token stop, Item fn, QThreadPool* pool)
    : shared_(std::make_shared<Shared>()) {
    shared_->fn = std::move(fn);
    shared_->stop = std::move(stop);
    shared_->state.assign(count, Shared::State::open);
    shared_->errors.resize(count);
    const size_t helpers = std::min(static_cast<size_t>(std::max(width, 1) - 1), count);
    QThreadPool& on = pool ? *pool : pools::compute();
    // A helper that starts after the group is gone finds it closed and touches nothing else.
    for (size_t t = 0; t < helpers; ++t)
        on.start([shared = shared_] {
            for (long i; (i = shared->claimNext()) >= 0;) shared->run(static_cast<size_t>(i));
        });
}

TaskGroup::~TaskGroup() {
    std::unique_lock lock(shared_->mutex);
    shared_->closed = true;
    shared_->changed.wait(lock, [&] { return shared_->running == 0; });
}

bool TaskGroup::wait() {
    for (long i; (i = shared_->claimNext()) >= 0;) shared_->run(static_cast<size_t>(i));
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->running == 0; });
    shared_->closed = true;
    for (std::exception_ptr& e : shared_->errors)
        if (e) std::rethrow_exception(std::exchange(e, nullptr));
    return std::all_of(shared_->state.begin(), shared_->state.end(), [](Shared::State s) { return s == Shared::State::done; });
}

bool TaskGroup::await(size_t i) {
    if (shared_->claim(i)) shared_->run(i);
    std::unique_lock lock(shared_->mutex);
    const auto settled = [&] {
        return shared_->state[i] == Shared::State::done ||
               (shared_->state[i] == Shared::State::open && (shared_->failed || shared_->stop.stop_requested()));
    };
    shared_->changed.wait(lock, settled);
    if (shared_->state[i] != Shared::State::done) return false;
    if (shared_->errors[i]) std::rethrow_exception(std::exchange(shared_->errors[i], nullptr));
    return true;
}

bool runIndexed(size_t count, int width, const std::stop_token& stop, const TaskGroup::Item& fn, QThreadPool* pool) {
    if (count == 0) return true;
    TaskGroup group(count, static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(width, 1)), count)), stop,
                    fn, pool);
    return group.wait();
}

}  // namespace kerravine
