// Caps on the thread teams the image libraries start on their own, so that they do not
// multiply under our workers (each thumbnail, render and scan thread would otherwise bring
// a team the size of the machine).
//
//   image::capRawThreads();   // on the decoding thread, before LibRaw processes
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

// Threads of one LibRaw development, the calling thread included. As libheif's per context:
// a lone development (the film editor's) stays close to a full team, and a pool of decoding
// threads brings four times its size, not one team the size of the machine per thread.
inline constexpr int kRawThreads = 4;

// Caps the calling thread's OpenMP team at kRawThreads. Cheap after the first call on a thread.
void capRawThreads();

// The team size a parallel region started on this thread would get now; 1 without OpenMP.
int rawThreadsOfThisThread();

}  // namespace kerravine::image
