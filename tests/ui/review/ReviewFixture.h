// A decode queue over pictures the test paints, and mouse helpers for the pane tests.
#pragma once

#include "records/Photo.h"
#include "ui/review/OriginalDecodeQueue.h"
#include "ui/review/OriginalLoader.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace kerravine::test {

// Decodes "photos" by file name: a picture given to add(), an error given to fail(), and
// otherwise the "unavailable" error. Names in `held` wait until released or stopped.
class PaintedOriginals {
public:
    PaintedOriginals() : queue([this](const std::filesystem::path& p, std::stop_token stop) { return decode(p, stop); }) {}
    // The worker reads the pictures below: it stops before they go.
    ~PaintedOriginals() { queue.shutdown(); }

    void add(const std::string& name, QImage image) {
        std::lock_guard lock(m_);
        images_[name] = std::move(image);
    }
    void fail(const std::string& name, Error error) {
        std::lock_guard lock(m_);
        errors_.insert_or_assign(name, std::move(error));
    }
    void hold(const std::string& name) {
        std::lock_guard lock(m_);
        held_.insert(name);
    }
    void release(const std::string& name) {
        std::lock_guard lock(m_);
        held_.erase(name);
        cv_.notify_all();
    }
    int decodes() {
        std::lock_guard lock(m_);
        return decodes_;
    }

    OriginalDecodeQueue queue;

private:
    OriginalDecodeQueue::Result decode(const std::filesystem::path& p, std::stop_token stop) {
        const std::string name = p.filename().string();
        std::unique_lock lock(m_);
        ++decodes_;
        while (held_.count(name) && !stop.stop_requested()) cv_.wait_for(lock, std::chrono::milliseconds(2));
        checkCancelled(stop);
        if (auto e = errors_.find(name); e != errors_.end()) throw e->second;
        auto i = images_.find(name);
        if (i == images_.end()) throw OriginalLoader::unavailableError();
        return DecodedOriginal::make(i->second);
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, QImage> images_;
    std::map<std::string, Error> errors_;
    std::set<std::string> held_;
    int decodes_ = 0;
};

inline Photo photoNamed(const QString& name, int64_t width = 0, int64_t height = 0, int64_t bytes = 0) {
    Photo p;
    p.url = *FileUrl::fromFsPath(std::filesystem::path("/photos") / name.toStdString());
    p.width = width;
    p.height = height;
    p.bytes = bytes;
    return p;
}

inline void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Presses at `from`, moves through `steps` and releases at the last point.
inline void drag(QWidget* w, QPointF from, std::initializer_list<QPointF> steps) {
    sendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    QPointF last = from;
    for (QPointF s : steps) {
        sendMouse(w, QEvent::MouseMove, s, Qt::LeftButton);
        last = s;
    }
    sendMouse(w, QEvent::MouseButtonRelease, last, Qt::NoButton);
}

}  // namespace kerravine::test
