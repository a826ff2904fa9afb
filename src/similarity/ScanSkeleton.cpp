#include "similarity/ScanSkeleton.h"

#include <chrono>

namespace kerravine {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace kerravine
