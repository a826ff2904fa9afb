// A small synthetic RAW photo for the film editor: a DNG with a sky gradient, a grey ramp
// and six colour patches, written at test time.
#pragma once

#include "film/engine/DngFixture.h"

#include <cmath>

namespace kerravine::test {

inline void writeFilmTestPhoto(const std::filesystem::path& path, int width = 480, int height = 320) {
    DngSpec layout;
    layout.width = width;
    layout.height = height;
    layout.scene = [width, height](int x, int y, float rgb[3]) {
        const float u = float(x) / float(width - 1);
        const float v = float(y) / float(height - 1);
        if (v < 0.45f) {  // sky: blue to warm haze
            rgb[0] = 0.10f + 0.5f * v;
            rgb[1] = 0.18f + 0.35f * v;
            rgb[2] = 0.45f - 0.2f * v;
            return;
        }
        if (v < 0.7f) {  // colour patches
            static const float patches[6][3] = {{0.45f, 0.05f, 0.04f}, {0.06f, 0.30f, 0.07f}, {0.04f, 0.06f, 0.35f},
                                                {0.50f, 0.38f, 0.05f}, {0.30f, 0.16f, 0.10f}, {0.05f, 0.28f, 0.32f}};
            const float* c = patches[std::min(5, int(u * 6))];
            for (int i = 0; i < 3; ++i) rgb[i] = c[i];
            return;
        }
        // grey ramp from deep shadow to a highlight
        const float g = 0.01f * std::pow(90.0f, u);
        rgb[0] = rgb[1] = rgb[2] = g;
    };
    writeDng(path, layout);
}

}  // namespace kerravine::test
