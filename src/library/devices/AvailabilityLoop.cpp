#include "library/devices/AvailabilityLoop.h"

#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <utility>

namespace kerravine {

AvailabilityLoop::AvailabilityLoop(std::shared_ptr<AvailabilityInspector> inspector,
                                   std::function<AvailabilityInputs()> inputs, std::function<uint64_t()> revision,
                                   Apply apply, QObject* parent)
    : AvailabilityLoop(std::move(inspector), std::move(inputs), std::move(revision), std::move(apply),
                       pools::utility(), parent) {}

AvailabilityLoop::AvailabilityLoop(std::shared_ptr<AvailabilityInspector> inspector,
                                   std::function<AvailabilityInputs()> inputs, std::function<uint64_t()> revision,
                                   Apply apply, QThreadPool& pool, QObject* parent)
    : QObject(parent),
      inspector_(std::move(inspector)),
      inputs_(std::move(inputs)),
      revision_(std::move(revision)),
      apply_(std::move(apply)),
      pool_(pool) {}

void AvailabilityLoop::assertMainThread() const {
    Q_ASSERT_X(QThread::currentThread() == thread(), "AvailabilityLoop", "called off its thread");
}

void AvailabilityLoop::refresh() {
    assertMainThread();
    requested_ = true;
    if (state_ == State::idle) startPass();
}

TaskPtr AvailabilityLoop::nextFreshPass() {
    assertMainThread();
    auto task = std::make_shared<TaskHandle>();
    waiters_.push_back({started_ + 1, task});
    refresh();
    return task;
}

void AvailabilityLoop::startPass() {
    requested_ = false;
    AvailabilityInputs inputs = inputs_();
    passRevision_ = inputs.revision;
    ++started_;
    state_ = State::inspecting;
    runInBackground(
        pool_, this,
        [inspector = inspector_, inputs = std::move(inputs)] {
            PassResult result;
            result.value = inspector->inspect(inputs.folders, inputs.photos);
            // Compared here, off the main thread: the maps can hold 100,000 entries.
            result.changed = !(result.value == inputs.current);
            return result;
        },
        [this](Outcome<PassResult> outcome) { onInspected(std::move(outcome)); });
}

void AvailabilityLoop::onInspected(Outcome<PassResult> outcome) {
    Q_ASSERT(state_ == State::inspecting);
    if (revision_() != passRevision_) {
        // The library changed while the inspection ran: its answer is about another library.
        requested_ = true;
        endPass();
        return;
    }
    // An inspection that threw (it should not) leaves the last value in place.
    if (!outcome.ok() || !outcome.value->changed) {
        releaseWaiters(started_);
        endPass();
        return;
    }
    state_ = State::applying;
    const uint64_t pass = started_;
    QPointer<AvailabilityLoop> guard(this);
    apply_(std::move(outcome.value->value), [guard, pass] {
        if (guard) guard->onApplied(pass);
    });
}

void AvailabilityLoop::onApplied(uint64_t pass) {
    assertMainThread();
    if (state_ != State::applying || pass != started_) return;  // a second call of one completion
    if (revision_() != passRevision_)
        requested_ = true;  // applied, but the library moved on while the effects ran
    else
        releaseWaiters(pass);
    endPass();
}

void AvailabilityLoop::endPass() {
    state_ = State::idle;
    if (requested_) startPass();
}

void AvailabilityLoop::releaseWaiters(uint64_t pass) {
    std::vector<TaskPtr> ready;
    std::erase_if(waiters_, [&](const Waiter& w) {
        if (w.firstPass > pass) return false;
        ready.push_back(w.task);
        return true;
    });
    for (const TaskPtr& task : ready) task->finish();
}

}  // namespace kerravine
