// Internal to the image module: what libjpeg's warnings say about a JPEG's data. TurboJPEG
// reports only that some warning occurred and keeps the first one's text, so a file whose
// picture data ends early can hide behind an earlier harmless warning.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kerravine::image::detail {

// True when decoding the whole file makes libjpeg warn that its picture data ran out (the
// file ends early, or a marker cuts a scan short), whatever other warnings come first.
// Decodes at 1/8 scale into a scratch row, so it costs a fraction of a full decode; meant for
// files that already warned. A file libjpeg cannot decode at all counts as running out.
bool jpegDataRunsOut(const uint8_t* data, size_t size);

}  // namespace kerravine::image::detail
