/*
 * Tests the queue that decodes originals one at a time, and how it treats stopped requests,
 * vanished receivers and shutdown. A fake decoder blocks on demand, so a test can hold the first
 * decode while others wait behind it. The usual order is to load, wait until the first decode has
 * started, stop or delete something, then release. Results arrive through the event loop, so the
 * tests poll for the expected number before they compare exact lists.
 */
#include "ui/review/OriginalDecodeQueue.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kerravine {
namespace {

// A decoder that records what it ran and, while `hold` is set, blocks until released or stopped.
struct FakeDecoder {
    // Guards the fields below while decodes run on another thread than the test.
    std::mutex m;
    std::condition_variable cv;
    // A blocked decode rechecks this and its stop token every 2 ms, because a stop request does
    // not notify cv.
    bool hold = false;
    std::vector<std::string> started;
    int running = 0;
    int maxRunning = 0;

    OriginalDecodeQueue::Decoder fn() {
        return [this](const std::filesystem::path& p, std::stop_token stop) {
            std::unique_lock lock(m);
            started.push_back(p.filename().string());
            maxRunning = std::max(maxRunning, ++running);
            // Wakes waitStarted(), which may be waiting for this decode to begin.
            cv.notify_all();
            while (hold && !stop.stop_requested()) cv.wait_for(lock, std::chrono::milliseconds(2));
            // Lowered before the cancellation check, so that a stopped decode is not counted as
            // still running.
            --running;
            checkCancelled(stop);
            QImage img(4, 4, QImage::Format_RGB32);
            img.fill(Qt::red);
            return DecodedOriginal::make(img);
        };
    }
    void release() {
        std::lock_guard lock(m);
        hold = false;
        cv.notify_all();
    }
    void waitStarted(size_t n) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return started.size() >= n; });
    }
};

struct Received {
    std::vector<std::string> outcomes;  // "image" or "cancelled" or the error text, in delivery order
    // The callback keeps a pointer to this object, which must therefore outlive the requests.
    // There is no lock, so delivery has to happen on the test's own thread.
    auto sink(std::string tag) {
        return [this, tag](Outcome<OriginalDecodeQueue::Result> r) {
            outcomes.push_back(tag + (r.ok() ? ":image" : isCancellation(r.error) ? ":cancelled" : ":error"));
        };
    }
};

TEST(DecodeQueueTest, OneDecodeAtATimeInArrivalOrder) {
    FakeDecoder fake;
    fake.hold = true;
    OriginalDecodeQueue queue(fake.fn());
    QObject context;
    Received got;
    for (const char* name : {"a", "b", "c"}) queue.load(name, {}, &context, got.sink(name));
    fake.waitStarted(1);
    fake.release();
    QTRY_COMPARE(got.outcomes.size(), 3u);
    EXPECT_EQ(fake.maxRunning, 1);
    EXPECT_EQ(fake.started, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(got.outcomes, (std::vector<std::string>{"a:image", "b:image", "c:image"}));
}

TEST(DecodeQueueTest, StoppedWhileWaitingNeverDecodesStoppedDuringGetsCancelled) {
    FakeDecoder fake;
    fake.hold = true;
    OriginalDecodeQueue queue(fake.fn());
    QObject context;
    Received got;
    std::stop_source first, waiting;
    queue.load("first", first.get_token(), &context, got.sink("first"));
    queue.load("waiting", waiting.get_token(), &context, got.sink("waiting"));
    queue.load("last", {}, &context, got.sink("last"));
    // Makes sure that "first" is inside the decoder, so its stop comes mid-decode while "waiting"
    // has not begun.
    fake.waitStarted(1);
    waiting.request_stop();
    first.request_stop();  // mid-decode
    fake.release();
    QTRY_COMPARE(got.outcomes.size(), 3u);
    // Cancellations keep the arrival order as well: "waiting" was stopped before "first" but is
    // reported after it.
    EXPECT_EQ(got.outcomes, (std::vector<std::string>{"first:cancelled", "waiting:cancelled", "last:image"}));
    EXPECT_EQ(fake.started, (std::vector<std::string>{"first", "last"}));
}

TEST(DecodeQueueTest, GoneContextGetsNothingAndShutdownStopsTheRest) {
    FakeDecoder fake;
    fake.hold = true;
    OriginalDecodeQueue queue(fake.fn());
    Received got;
    auto* gone = new QObject;
    QObject kept;
    queue.load("gone", {}, gone, got.sink("gone"));
    queue.load("kept", {}, &kept, got.sink("kept"));
    fake.waitStarted(1);
    // The receiver goes away while its decode is still held, so that result must be dropped.
    delete gone;
    queue.shutdown();  // stops the held decode and the waiting one, then drains
    QTRY_COMPARE(got.outcomes.size(), 1u);
    // Gives a late result for the deleted receiver a chance to show up before the list is
    // compared.
    QTest::qWait(0);
    EXPECT_EQ(got.outcomes, (std::vector<std::string>{"kept:cancelled"}));
    // "kept" was still told that it was cancelled, though its decode never began.
    EXPECT_EQ(fake.started, (std::vector<std::string>{"gone"}));
}

}  // namespace
}  // namespace kerravine
