#include "platform/MemoryRelease.h"

#include "platform/Background.h"

#include <malloc.h>

#include <mutex>

namespace kerravine::MemoryRelease {

namespace {

struct State {
    std::mutex mutex;
    bool running = false;  // a trim is queued or under way
    bool again = false;    // a job ended since that trim began
    std::function<void()> trim;
};

State& state() {
    static State s;
    return s;
}

void trimUntilQuiet() {
    State& s = state();
    for (;;) {
        std::function<void()> trim;
        {
            std::lock_guard lock(s.mutex);
            trim = s.trim;
        }
        if (trim) trim();
        else releaseNow();
        std::lock_guard lock(s.mutex);
        if (!s.again) {
            s.running = false;
            return;
        }
        s.again = false;
    }
}

}  // namespace

void configureAllocator() {
    // Setting either threshold stops glibc from moving both as blocks are freed; the mmap
    // threshold would then stay at 128 KiB and every decode buffer would be mapped afresh.
    mallopt(M_MMAP_THRESHOLD, int(kMapThreshold));
    mallopt(M_TRIM_THRESHOLD, int(kTrimThreshold));
}

void afterJob() {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.running) {
            s.again = true;
            return;
        }
        s.running = true;
    }
    pools::utility().start(&trimUntilQuiet);
}

void releaseNow() { malloc_trim(0); }

void setTrimForTesting(std::function<void()> trim) {
    std::lock_guard lock(state().mutex);
    state().trim = std::move(trim);
}

}  // namespace kerravine::MemoryRelease
