#include "platform/image/DecodeMemory.h"

#include "platform/image/AdapterErrors.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kerravine::image::detail {

namespace {

struct Pool {
    std::mutex m;
    std::condition_variable freed;
    int64_t reserved = 0;
    int64_t override = 0;
};

Pool& pool() {
    static Pool p;
    return p;
}

int64_t physicalBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const int64_t physical = pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : int64_t(4) << 30;
    return std::clamp(physical / 4, int64_t(1) << 30, int64_t(8) << 30);
}

[[noreturn]] void throwNeedsTooMuch(const std::filesystem::path& path) {
    throw ImageError(readCode, "The file \"" + path.filename().string() +
                                   "\" needs more memory to decode than Kerravine sets aside for one picture.");
}

}  // namespace

int64_t DecodeMemory::budget() {
    Pool& p = pool();
    std::lock_guard lock(p.m);
    static const int64_t physical = physicalBudget();
    return p.override > 0 ? p.override : physical;
}

void DecodeMemory::setBudgetForTesting(int64_t bytes) {
    std::lock_guard lock(pool().m);
    pool().override = bytes;
}

int64_t DecodeMemory::reservedForTesting() {
    std::lock_guard lock(pool().m);
    return pool().reserved;
}

DecodeMemory::Reservation DecodeMemory::reserve(const std::filesystem::path& path, int64_t bytes, const Request& request) {
    if (bytes <= 0) return {};
    if (!request.full() && bytes > kReducedWorkingBytes) throwNeedsTooMuch(path);
    const int64_t total = budget();
    if (bytes > total) throwNeedsTooMuch(path);
    Pool& p = pool();
    std::unique_lock lock(p.m);
    while (p.reserved + bytes > total) {
        // Others are decoding: wait for them, but not past a stop request.
        p.freed.wait_for(lock, std::chrono::milliseconds(50));
        if (request.cancel.stop_requested()) {
            lock.unlock();
            request.checkCancelled();
        }
    }
    p.reserved += bytes;
    return Reservation(bytes);
}

DecodeMemory::Reservation& DecodeMemory::Reservation::operator=(Reservation&& o) noexcept {
    if (this != &o) {
        Reservation released(bytes_);
        bytes_ = o.bytes_;
        o.bytes_ = 0;
    }
    return *this;
}

DecodeMemory::Reservation::~Reservation() {
    if (bytes_ <= 0) return;
    Pool& p = pool();
    {
        std::lock_guard lock(p.m);
        p.reserved -= bytes_;
    }
    p.freed.notify_all();
}

}  // namespace kerravine::image::detail
