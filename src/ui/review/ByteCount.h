// File sizes as the desktop writes them: decimal units, "Zero KB", "1 byte", "845 KB",
// "12.3 MB", "1.23 GB" (whole kilobytes, one decimal for megabytes, two beyond; trailing
// zeros dropped).
#pragma once

#include <QString>

#include <cstdint>

namespace kerravine {

QString formatFileByteCount(int64_t bytes);

}  // namespace kerravine
