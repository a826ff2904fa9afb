#include "archive/ChunkStream.h"

#include "platform/Errors.h"
#include "platform/FileHash.h"
#include "platform/Worker.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kerravine::archive {

namespace {

// Chunk k lives in slot k % kStreamSlots. `filled` counts the chunks read; `used[u]` those
// use u is done with. The reader may fill chunk k once every use is past chunk k - slots.
class Ring {
public:
    Ring(size_t uses, ChunkBuffers& buffers) : used_(uses, 0) {
        for (int s = 0; s < kStreamSlots; ++s) slots_[s] = buffers.slot(s);
    }

    void read(const ChunkRead& read, const std::stop_token& stop) {
        run([&] {
            for (int64_t k = 0;; ++k) {
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return error_ || k - minUsed() < kStreamSlots; });
                    if (error_) return;
                }
                checkCancelled(stop);
                const int s = static_cast<int>(k % kStreamSlots);
                const size_t n = read(slots_[s], kHashChunkBytes, k * static_cast<int64_t>(kHashChunkBytes));
                std::lock_guard lock(mutex_);
                sizes_[s] = n;
                filled_ = k + 1;
                if (n < kHashChunkBytes) ended_ = true;
                changed_.notify_all();
                if (ended_) return;
            }
        });
    }

    void use(size_t u, const ChunkUse& use) {
        run([&] {
            for (int64_t k = 0;; ++k) {
                bool last = false;
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return error_ || filled_ > k; });
                    if (error_) return;
                    last = ended_ && filled_ == k + 1;
                }
                const int s = static_cast<int>(k % kStreamSlots);
                if (sizes_[s] > 0) use({slots_[s], sizes_[s]}, k * static_cast<int64_t>(kHashChunkBytes));
                std::lock_guard lock(mutex_);
                used_[u] = k + 1;
                changed_.notify_all();
                if (last) return;
            }
        });
    }

    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

    // Runs `body`; its exception becomes the stream's error unless one came first.
    template <class F>
    void run(F&& body) {
        try {
            body();
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::current_exception();
            changed_.notify_all();
        }
    }

private:
    int64_t minUsed() const { return *std::min_element(used_.begin(), used_.end()); }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<uint8_t*, kStreamSlots> slots_{};
    std::array<size_t, kStreamSlots> sizes_{};
    int64_t filled_ = 0;
    bool ended_ = false;
    std::vector<int64_t> used_;
    std::exception_ptr error_;
};

void streamInline(const ChunkRead& read, const std::vector<ChunkUse>& uses, const std::stop_token& stop,
                  uint8_t* buffer) {
    for (int64_t at = 0;; at += static_cast<int64_t>(kHashChunkBytes)) {
        checkCancelled(stop);
        const size_t n = read(buffer, kHashChunkBytes, at);
        if (n > 0)
            for (const ChunkUse& use : uses) use({buffer, n}, at);
        if (n < kHashChunkBytes) return;
    }
}

}  // namespace

uint8_t* ChunkBuffers::slot(int s) {
    if (!slots_[s]) slots_[s] = std::make_unique_for_overwrite<uint8_t[]>(kHashChunkBytes);
    return slots_[s].get();
}

void streamChunks(const ChunkRead& read, std::initializer_list<ChunkUse> uses, std::stop_token stop,
                  ChunkBuffers& buffers, int64_t expectedBytes) {
    const std::vector<ChunkUse> all(uses);
    if (all.empty()) throw std::invalid_argument("streamChunks needs a use");
    if (expectedBytes >= 0 && expectedBytes <= kInlineBytes) return streamInline(read, all, stop, buffers.slot(0));
    Ring ring(all.size(), buffers);
    {
        // The stages wait on one another, so each has a thread of its own. A thread that
        // cannot start fails the stream, so the ones started end too.
        std::vector<Worker> threads;
        threads.reserve(all.size());
        ring.run([&] {
            threads.emplace_back("chunk-read", [&](std::stop_token) { ring.read(read, stop); });
            for (size_t u = 1; u < all.size(); ++u)
                threads.emplace_back("chunk-use", [&, u](std::stop_token) { ring.use(u, all[u]); });
            ring.use(0, all[0]);
        });
    }
    ring.rethrow();
}

}  // namespace kerravine::archive
