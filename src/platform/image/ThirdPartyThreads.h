// Caps on the thread teams the image libraries start on their own, so that they do not
// multiply under our workers (each thumbnail, render and scan thread would otherwise bring
// a team the size of the machine).
//
//   image::capRawThreads();                      // on a decoding thread, before LibRaw processes
//   image::capRawThreads(image::wholeRawTeam());  // the film's one development at a time
//
// LibRaw (libraw_r) runs parts of its development as OpenMP parallel regions. libgomp reads
// its environment once, when it is loaded, and keeps the team size per thread that starts a
// region (and the idle team with it, until that thread ends): so the cap is set on every
// decoding thread, not once for the process. A LibRaw built without OpenMP has nothing to cap.
//
// libheif's decoding threads are capped per context where the context is made
// (HeifDecoder.cpp, kHeifTileThreads).
#pragma once

namespace kerravine::image {

// Threads of one LibRaw development on a pool's decoding thread, the calling thread included.
// As libheif's per context: a pool of decoding threads brings four times its size, not one
// team the size of the machine per thread.
inline constexpr int kRawThreads = 4;

// The team of a development that runs alone (the film engine renders one at a time): one
// thread per core, as LibRaw would take by itself.
int wholeRawTeam();

// Sets the calling thread's OpenMP team to `threads`. Cheap when it already has that size.
void capRawThreads(int threads = kRawThreads);

// The team size a parallel region started on this thread would get now; 1 without OpenMP.
int rawThreadsOfThisThread();

}  // namespace kerravine::image
