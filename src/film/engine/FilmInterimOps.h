// Stand-ins for the image layer's resampling and sRGB encoding until it lands: a separable
// triangle filter (support widened by the reduction) and the sRGB transfer function.
#pragma once

#include "film/engine/ImageF.h"

#include <cstdint>

namespace kerravine::film_interim {

ImageF resize(const ImageF& source, int width, int height);
void encodeSrgb8Row(const float* rgba, int width, std::uint8_t* out);
void encodeSrgb16Row(const float* rgba, int width, std::uint16_t* out);

}  // namespace kerravine::film_interim
