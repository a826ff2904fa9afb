// Streaming integer box reduction of BGRA rows, for adapters that reduce while they decode.
// Internal to the image module.
#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

namespace kerravine::image::detail {

// Rows in, a reduction by `factor` in each direction out: the result is
// ceil(width / factor) × ceil(height / factor) pixels, each the mean of its source cell.
class BoxReducer {
public:
    // Input rows are BGRA (Format_ARGB32 layout); premultiplied when `premultipliedInput`.
    BoxReducer(int width, int height, int factor, bool hasAlpha, bool premultipliedInput);
    void addRow(const uint8_t* bgra);
    // Straight-alpha Format_ARGB32, or Format_RGB32 without alpha. Throws when rows are missing.
    QImage finish();
    static int factorFor(QSize source, QSize target);

private:
    void flush();
    int width_, height_, factor_;
    bool hasAlpha_, premultiplied_;
    int rowsInCell_ = 0;
    int outRow_ = 0;
    QImage out_;
    std::vector<uint64_t> sums_;  // B, G, R (alpha-weighted) and A per output column
};

}  // namespace kerravine::image::detail
