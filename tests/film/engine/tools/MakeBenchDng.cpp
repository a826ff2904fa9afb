// film-bench-dng OUT.dng [WIDTH HEIGHT]: a synthetic uncompressed DNG for the film benchmarks
// (default 6000 × 4000, 24 MP), made by the tests' own generator. The scene has smooth colour
// ramps, a grey step wedge and a bright patch, so every film stage has work of the usual kind.
#include "film/engine/DngFixture.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::cerr << "usage: film-bench-dng OUT.dng [WIDTH HEIGHT]\n";
        return 2;
    }
    kerravine::test::DngSpec dng;
    dng.width = argc == 4 ? std::atoi(argv[2]) : 6000;
    dng.height = argc == 4 ? std::atoi(argv[3]) : 4000;
    if (dng.width < 16 || dng.height < 16) {
        std::cerr << "film-bench-dng: sizes of at least 16 px\n";
        return 2;
    }
    const float w = float(dng.width), h = float(dng.height);
    dng.scene = [w, h](int x, int y, float rgb[3]) {
        const float u = float(x) / w, v = float(y) / h;
        if (v < 0.2f) {  // step wedge, 12 steps of half a stop around mid grey
            const float g = 0.18f * std::exp2((std::floor(u * 12) - 6) * 0.5f);
            rgb[0] = rgb[1] = rgb[2] = std::fmin(g, 1.0f);
            return;
        }
        if (u > 0.8f && v > 0.8f) {  // a bright patch for halation
            rgb[0] = rgb[1] = rgb[2] = 1.0f;
            return;
        }
        rgb[0] = 0.05f + 0.6f * u;
        rgb[1] = 0.05f + 0.5f * (1 - v);
        rgb[2] = 0.05f + 0.4f * (0.5f + 0.5f * std::sin(12 * u + 7 * v));
    };
    try {
        kerravine::test::writeDng(argv[1], dng);
    } catch (const std::exception& e) {
        std::cerr << "film-bench-dng: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
