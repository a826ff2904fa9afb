// PhotoGridLayout: how many columns the photo grid has for a width and a tile-size slider
// value, and the sizes that follow. Pure; callable from any thread.
//
//   int64_t n = PhotoGridLayout::columns(1028, 150);   // 6
//   double h = PhotoGridLayout::imageHeight(PhotoGridLayout::cellWidth(1028, n));  // 100
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kerravine::PhotoGridLayout {

inline constexpr double kInset = 48;       // 24 on each side
inline constexpr double kColumnGap = 16;
inline constexpr double kRowGap = 20;
inline constexpr double kMinTile = 150;
inline constexpr double kSliderSpan = 140;  // 290 - 150
inline constexpr double kTwoColumnSlider = 289.9;

// The slider moves the tile width from 150 up to the width at which two columns fill the
// row; never fewer than two columns. Comparisons are written so NaN falls to the floor.
inline int64_t columns(double width, double slider) noexcept {
    if (slider >= kTwoColumnSlider) return 2;
    double available = width - kInset;
    if (!(available >= 0)) available = 0;
    const double widest = std::max((available - 16) * 0.5, kMinTile);
    const double q = (slider - kMinTile) / kSliderSpan;
    const double t = q >= 0 ? std::min(q, 1.0) : 0.0;
    const double tile = t * (widest - kMinTile) + kMinTile;
    const double n = (available + 16) / (tile + 16);
    // An infinite width gives no finite quotient; converting it would be undefined.
    if (!std::isfinite(n)) return 2;
    return std::max<int64_t>(static_cast<int64_t>(n), 2);
}

// Width of one column; may be negative for a very narrow grid (callers clamp when drawing).
inline double cellWidth(double width, int64_t columns) noexcept {
    return (width - kInset - kColumnGap * static_cast<double>(columns - 1)) / static_cast<double>(columns);
}

inline double imageHeight(double cell) noexcept {
    const double h = (cell + cell) / 3;
    return h >= 60 ? h : 60;
}

}  // namespace kerravine::PhotoGridLayout
