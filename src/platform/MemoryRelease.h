// MemoryRelease: gives the memory that finished jobs freed back to the system, so an idle
// application holds what its objects keep and little more.
//
//   MemoryRelease::configureAllocator();  // once, first thing in main()
//   MemoryRelease::afterJob();            // any thread, when a scan, a run or a decode queue ends
//
// glibc keeps freed memory in the arena of the thread that allocated it (one arena per busy
// thread, up to eight per core) for later reuse. It raises its trim threshold with every
// large block freed, up to 64 MiB, and the free top of a thread's arena is given back only
// past that threshold (malloc_trim never shrinks it), so each worker that decoded photos
// keeps tens of MB. configureAllocator() fixes the thresholds: blocks under 32 MiB still come
// from the arenas and are reused from photo to photo, but an arena's free top beyond 4 MiB
// goes back at once; afterJob() gives back the free pages inside the arenas (malloc_trim)
// once a job's memory is free.
//
// Thread-safe. Trims run on pools::utility(), never on the caller's thread, one at a time; one
// takes a few ms over a large heap. Calls while a trim is queued or under way add one more
// trim after it (however many calls), so memory freed by a job ending meanwhile is not left
// behind and a burst of short jobs costs two trims.
#pragma once

#include <cstddef>
#include <functional>

namespace kerravine::MemoryRelease {

// Blocks of at least this many bytes are mapped and unmapped on their own (glibc's largest).
inline constexpr size_t kMapThreshold = size_t(32) << 20;
// Free memory at the top of an arena beyond this goes back when a block is freed.
inline constexpr size_t kTrimThreshold = size_t(4) << 20;

// Fixes the allocator's mmap and trim thresholds. Call once before other threads start.
void configureAllocator();

// A trim of every arena soon, on pools::utility().
void afterJob();

// Trims every arena now, on the calling thread (what afterJob() queues).
void releaseNow();

// For tests: what a queued trim calls instead of releaseNow(); an empty function restores it.
void setTrimForTesting(std::function<void()> trim);

}  // namespace kerravine::MemoryRelease
