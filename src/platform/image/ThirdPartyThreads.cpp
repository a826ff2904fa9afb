/*
 * Sets how many OpenMP threads a parallel region started by the calling thread may use, through
 * runtime functions found by name once per process; without a runtime, the setter does nothing.
 */
#include "platform/image/ThirdPartyThreads.h"

#include <dlfcn.h>

#include <algorithm>
#include <thread>

namespace kerravine::image {

namespace {

// Looked up rather than linked: the OpenMP runtime is whatever LibRaw brought, if any.
struct OpenMp {
    void (*setNumThreads)(int) = nullptr;
    int (*getMaxThreads)() = nullptr;
};

const OpenMp& openMp() {
    static const OpenMp omp = [] {
        OpenMp o;
        o.setNumThreads = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
        o.getMaxThreads = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
        return o;
    }();
    return omp;
}

}  // namespace

int wholeRawTeam() {
    // hardware_concurrency() may return 0 when the count is unknown; that becomes 1.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

void capRawThreads(int threads) {
    // OpenMP keeps this setting per calling thread, so the remembered value is too; 0 matches no
    // clamped request, so a thread's first call goes through.
    thread_local int team = 0;
    threads = std::max(1, threads);
    if (team == threads) return;
    team = threads;
    if (const OpenMp& omp = openMp(); omp.setNumThreads) omp.setNumThreads(threads);
}

int rawThreadsOfThisThread() {
    const OpenMp& omp = openMp();
    return omp.getMaxThreads ? omp.getMaxThreads() : 1;
}

}  // namespace kerravine::image
