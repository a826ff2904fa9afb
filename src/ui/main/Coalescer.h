// Coalescer: runs a view's refresh once per event-loop turn however many model signals
// asked for it in that turn.
//
//   Coalescer refresh_{this, [this] { refresh(); }};
//   connect(&model, &LibraryModel::libraryChanged, this, [this] { refresh_.request(); });
#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace kerravine {

class Coalescer {
public:
    Coalescer(QObject* context, std::function<void()> fn) : context_(context), fn_(std::move(fn)) {}

    void request() {
        if (queued_) return;
        queued_ = true;
        QMetaObject::invokeMethod(context_, [this] { flush(); }, Qt::QueuedConnection);
    }
    // Runs now when a refresh is pending (tests, and before a grab).
    void flush() {
        if (!queued_) return;
        queued_ = false;
        ++runs_;
        fn_();
    }
    int runs() const { return runs_; }

private:
    QObject* context_;
    std::function<void()> fn_;
    bool queued_ = false;
    int runs_ = 0;
};

}  // namespace kerravine
