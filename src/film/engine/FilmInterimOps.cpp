#include "film/engine/FilmInterimOps.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kerravine::film_interim {

namespace {

struct Taps {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Taps> taps(int in, int out) {
    const double scale = double(out) / in;
    const double support = scale < 1 ? 1 / scale : 1;
    std::vector<Taps> result(static_cast<size_t>(out));
    for (int o = 0; o < out; ++o) {
        const double centre = (o + 0.5) / scale - 0.5;
        const int lo = int(std::floor(centre - support)), hi = int(std::ceil(centre + support));
        Taps& t = result[size_t(o)];
        t.first = lo;
        double sum = 0;
        for (int i = lo; i <= hi; ++i) {
            const double w = std::max(0.0, 1 - std::abs(i - centre) / support);
            t.weights.push_back(float(w));
            sum += w;
        }
        for (float& w : t.weights) w = float(w / sum);
    }
    return result;
}

float encode(float v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 1;
    return v <= 0.0031308f ? 12.92f * v : float(1.055 * std::pow(double(v), 1 / 2.4) - 0.055);
}

}  // namespace

ImageF resize(const ImageF& source, int width, int height) {
    const std::vector<Taps> tx = taps(source.width(), width), ty = taps(source.height(), height);
    ImageF across(width, source.height());
    tbb::parallel_for(0, source.height(), [&](int y) {
        const float* in = source.row(y);
        float* out = across.row(y);
        for (int x = 0; x < width; ++x) {
            const Taps& t = tx[size_t(x)];
            float acc[4] = {};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const int sx = std::clamp(t.first + int(k), 0, source.width() - 1);
                for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * in[sx * 4 + c];
            }
            std::copy(acc, acc + 4, out + x * 4);
        }
    });
    ImageF result(width, height);
    tbb::parallel_for(0, height, [&](int y) {
        const Taps& t = ty[size_t(y)];
        float* out = result.row(y);
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const float* in = across.row(std::clamp(t.first + int(k), 0, source.height() - 1));
            for (int i = 0; i < width * 4; ++i) out[i] += t.weights[k] * in[i];
        }
    });
    return result;
}

void encodeSrgb8Row(const float* rgba, int width, std::uint8_t* out) {
    for (int i = 0; i < width * 4; ++i) {
        const float v = (i % 4 == 3) ? std::clamp(rgba[i], 0.0f, 1.0f) : encode(rgba[i]);
        out[i] = std::uint8_t(std::lround(v * 255));
    }
}

void encodeSrgb16Row(const float* rgba, int width, std::uint16_t* out) {
    for (int i = 0; i < width * 4; ++i) {
        const float v = (i % 4 == 3) ? std::clamp(rgba[i], 0.0f, 1.0f) : encode(rgba[i]);
        out[i] = std::uint16_t(std::lround(v * 65535));
    }
}

}  // namespace kerravine::film_interim
