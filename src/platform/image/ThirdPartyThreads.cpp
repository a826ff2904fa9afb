#include "platform/image/ThirdPartyThreads.h"

#include <dlfcn.h>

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

void capRawThreads() {
    thread_local bool capped = false;
    if (capped) return;
    capped = true;
    if (const OpenMp& omp = openMp(); omp.setNumThreads) omp.setNumThreads(kRawThreads);
}

int rawThreadsOfThisThread() {
    const OpenMp& omp = openMp();
    return omp.getMaxThreads ? omp.getMaxThreads() : 1;
}

}  // namespace kerravine::image
