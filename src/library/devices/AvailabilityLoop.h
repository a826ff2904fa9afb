// AvailabilityLoop: the coalescing loop behind LibraryModel::refreshAvailability().
//
// One pass at a time: the inputs are taken on the main thread, the inspection runs on a pool,
// and the result comes back to the main thread.
//   - Requests made while a pass runs cost exactly one further pass.
//   - A result computed for an older revision is dropped and the pass repeated at once.
//   - A result equal to the current value changes nothing: `apply` is not called.
//   - Otherwise `apply` gets the result with a completion to call once every effect is
//     done (the thumbnail cache clear is asynchronous); the next pass waits for it.
//
//   AvailabilityLoop loop(inspector, [this] { return availabilityInputs(); },
//                         [this] { return revision_; },
//                         [this](LibraryAvailability r, auto applied) { applyAvailability(std::move(r), applied); });
//   loop.refresh();
//   loop.nextFreshPass()->whenDone([this] { continueImport(); });
//
// `revision` must change whenever the folders, the photos or the applied availability change
// outside the loop (marks and renames write stamps): the comparison with the current value
// runs on the worker against the inputs' copy. Lives on the main thread; every member must
// be called there. Destroying the loop drops a pass in flight; its waiters never finish.
#pragma once

#include "library/devices/AvailabilityInspector.h"
#include "platform/Background.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QThreadPool;

namespace kerravine {

struct AvailabilityInputs {
    uint64_t revision = 0;
    QList<FileUrl> folders;
    PhotoList photos;
    LibraryAvailability current;  // the value applied now; implicitly shared, so copies are cheap
};

class AvailabilityLoop : public QObject {
public:
    using Apply = std::function<void(LibraryAvailability result, std::function<void()> applied)>;

    enum class State { idle, inspecting, applying };

    AvailabilityLoop(std::shared_ptr<AvailabilityInspector> inspector, std::function<AvailabilityInputs()> inputs,
                     std::function<uint64_t()> revision, Apply apply, QObject* parent = nullptr);
    AvailabilityLoop(std::shared_ptr<AvailabilityInspector> inspector, std::function<AvailabilityInputs()> inputs,
                     std::function<uint64_t()> revision, Apply apply, QThreadPool& pool, QObject* parent = nullptr);

    // Requests a pass; starts the loop when it is idle.
    void refresh();
    // Requests a pass and returns a handle that is done once a pass that started after this
    // call has ended with its result accepted (applied or found unchanged) for the revision
    // that is still current.
    TaskPtr nextFreshPass();

    State state() const { return state_; }
    bool running() const { return state_ != State::idle; }
    bool refreshRequested() const { return requested_; }
    uint64_t passesStarted() const { return started_; }

private:
    struct Waiter {
        uint64_t firstPass;
        TaskPtr task;
    };
    struct PassResult {
        LibraryAvailability value;
        bool changed = false;
    };

    void startPass();
    void onInspected(Outcome<PassResult> outcome);
    void onApplied(uint64_t pass);
    void endPass();
    void releaseWaiters(uint64_t pass);
    void assertMainThread() const;

    std::shared_ptr<AvailabilityInspector> inspector_;
    std::function<AvailabilityInputs()> inputs_;
    std::function<uint64_t()> revision_;
    Apply apply_;
    QThreadPool& pool_;

    State state_ = State::idle;
    bool requested_ = false;
    uint64_t started_ = 0;        // passes started; the current one's number
    uint64_t passRevision_ = 0;
    std::vector<Waiter> waiters_;
};

}  // namespace kerravine
