// PhotoDetailsFormat: the fixed-English texts the review windows show for a photo's fields.
//
//   format::byteCount(12'345'678)   // "12.3 MB"
//   format::dimensions(6000, 4000)  // "6000 × 4000"
//   format::captureDate(date)       // "Jan 5, 2024 at 3:04 PM", local time; "Unknown" when none
//
// Pure functions; callable from any thread.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

namespace kerravine::format {

// The one locale of the fixed-English views.
QLocale uiLocale();

// A file size in decimal units as file browsers show it: "Zero KB", "1 byte", "999 bytes",
// "12 KB" (no decimals), "12.3 MB" (one), "1.23 GB" and up (two); trailing zeros dropped.
QString byteCount(int64_t bytes);

// Width and height as plain integers, without digit grouping.
QString dimensions(int64_t width, int64_t height);

// The upper-case extension of a file name (only the last dot counts; ".jpg" has none).
QString formatName(const QString& fileName);

// A capture date (seconds since 2001-01-01 UTC) in the local time zone.
QString captureDate(const std::optional<double>& date);

}  // namespace kerravine::format
