#include "ui/review/OriginalDecodeQueue.h"

#include "ui/review/OriginalLoader.h"

#include <QCoreApplication>
#include <QPointer>

namespace kerravine {

OriginalDecodeQueue& OriginalDecodeQueue::shared() {
    // Never destroyed: the quit path stops and joins the worker with the others, while Qt is
    // still there to receive (and drop) the last deliveries.
    static OriginalDecodeQueue* queue = new OriginalDecodeQueue(&OriginalLoader::load);
    return *queue;
}

OriginalDecodeQueue::OriginalDecodeQueue(Decoder decoder)
    : decoder_(std::move(decoder)), executor_("original-decode", JoinOrder::largeDecodes) {}

OriginalDecodeQueue::~OriginalDecodeQueue() {
    all_.request_stop();
}

void OriginalDecodeQueue::load(std::filesystem::path path, std::stop_token cancel, QObject* context,
                               std::function<void(Outcome<Result>)> done) {
    QPointer<QObject> guard(context);
    QObject* app = QCoreApplication::instance();  // here, on the GUI thread
    executor_.post([this, app, path = std::move(path), cancel = std::move(cancel), guard, done = std::move(done)] {
        auto outcome = std::make_shared<Outcome<Result>>();
        try {
            // Either the caller's stop or the queue's own ends this decode.
            std::stop_source mine;
            std::stop_callback byCaller(cancel, [&mine] { mine.request_stop(); });
            std::stop_callback byQueue(all_.get_token(), [&mine] { mine.request_stop(); });
            std::stop_callback byQuit(executor_.stopToken(), [&mine] { mine.request_stop(); });
            checkCancelled(mine.get_token());
            outcome->value.emplace(decoder_(path, mine.get_token()));
            checkCancelled(mine.get_token());
        } catch (...) {
            outcome->value.reset();
            outcome->error = std::current_exception();
        }
        if (app) postTo(app, guard, [done, outcome] { done(std::move(*outcome)); });
    });
}

void OriginalDecodeQueue::shutdown() {
    all_.request_stop();
    executor_.submit([] {}).wait();
}

}  // namespace kerravine
