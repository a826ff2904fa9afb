#include "ui/review/OriginalDecodeQueue.h"

#include "ui/review/OriginalLoader.h"

#include <QCoreApplication>
#include <QPointer>

namespace kerravine {

OriginalDecodeQueue& OriginalDecodeQueue::shared() {
    // Never destroyed: the worker is stopped and drained at aboutToQuit instead, while Qt is
    // still there to receive (and drop) the last deliveries.
    static OriginalDecodeQueue* queue = [] {
        auto* q = new OriginalDecodeQueue(&OriginalLoader::load);
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [q] { q->shutdown(); });
        return q;
    }();
    return *queue;
}

OriginalDecodeQueue::OriginalDecodeQueue(Decoder decoder)
    : decoder_(std::move(decoder)), executor_("original-decode") {}

OriginalDecodeQueue::~OriginalDecodeQueue() {
    all_.request_stop();
}

void OriginalDecodeQueue::load(std::filesystem::path path, std::stop_token cancel, QObject* context,
                               std::function<void(Outcome<Result>)> done) {
    QPointer<QObject> guard(context);
    executor_.post([this, path = std::move(path), cancel = std::move(cancel), guard, done = std::move(done)] {
        auto outcome = std::make_shared<Outcome<Result>>();
        try {
            // Either the caller's stop or the queue's own ends this decode.
            std::stop_source mine;
            std::stop_callback byCaller(cancel, [&mine] { mine.request_stop(); });
            std::stop_callback byQueue(all_.get_token(), [&mine] { mine.request_stop(); });
            checkCancelled(mine.get_token());
            outcome->value.emplace(decoder_(path, mine.get_token()));
            checkCancelled(mine.get_token());
        } catch (...) {
            outcome->value.reset();
            outcome->error = std::current_exception();
        }
        postTo(guard, [done, outcome] { done(std::move(*outcome)); });
    });
}

void OriginalDecodeQueue::shutdown() {
    all_.request_stop();
    executor_.submit([] {}).wait();
}

}  // namespace kerravine
