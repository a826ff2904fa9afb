// Readable test output for URLs.
#pragma once

#include "platform/FileUrl.h"

#include <ostream>

namespace kerravine {
inline void PrintTo(const FileUrl& url, std::ostream* os) { *os << url.pathUtf8(); }
}  // namespace kerravine
