// Embedded ICC profiles to sRGB through Little CMS. Internal to the image module.
#pragma once

#include <QByteArray>
#include <QImage>

namespace kerravine::image::detail {

// Converts Format_ARGB32/RGB32 pixels from the ICC profile to sRGB in place. Profiles that
// cannot be used (not RGB, broken) leave the pixels unchanged.
void convertToSrgb(QImage& image, const QByteArray& icc);
// An ICC profile for RGB primaries (CIE xy of red, green, blue, white) with the sRGB curve.
QByteArray rgbProfile(const double primaries[8]);

}  // namespace kerravine::image::detail
