// OriginalDecodeQueue: the one place original photos are decoded. A single worker thread runs
// one decode at a time for the whole application, first come, first served, with no
// coalescing: two panes asking for one file decode it twice.
//
//   OriginalDecodeQueue::shared().load(path, stop.get_token(), pane,
//       [](Outcome<OriginalDecodeQueue::Result> r) { ... });   // on the GUI thread
//
// A request stopped while it waits is still admitted in its turn and fails at once with
// Cancelled, without touching the file. A stop during the decode ends it early (see
// OriginalLoader). Results are delivered to the GUI thread, never to a destroyed context.
#pragma once

#include "platform/Background.h"
#include "platform/SerialExecutor.h"
#include "ui/review/DecodedOriginal.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace kerravine {

class OriginalDecodeQueue {
public:
    using Result = std::shared_ptr<const DecodedOriginal>;
    using Decoder = std::function<Result(const std::filesystem::path&, std::stop_token)>;

    // The application's queue, decoding with OriginalLoader::load. Created on first use and
    // never destroyed; the quit path stops its decodes and joins the worker (RunningWorkers.h).
    // Requests after that are refused: `done` is dropped uncalled.
    static OriginalDecodeQueue& shared();

    explicit OriginalDecodeQueue(Decoder decoder);
    ~OriginalDecodeQueue();
    OriginalDecodeQueue(const OriginalDecodeQueue&) = delete;
    OriginalDecodeQueue& operator=(const OriginalDecodeQueue&) = delete;

    // Call on the GUI thread. `done` runs there with the outcome unless `context` is gone.
    void load(std::filesystem::path path, std::stop_token cancel, QObject* context,
              std::function<void(Outcome<Result>)> done);

    // Stops every queued and running decode and waits until the worker is idle. Later
    // requests fail with Cancelled.
    void shutdown();

private:
    Decoder decoder_;
    std::stop_source all_;
    SerialExecutor executor_;
};

}  // namespace kerravine
