// FilmRenderEngine: renders RAW photos through the film simulation.
//
// rawExtensions is the one list of camera RAW extensions that the scanner, the main window
// and the film editor share; it lives with the image source and is named here too.
#pragma once

#include "platform/image/ImageExtensions.h"

namespace kerravine {

class FilmRenderEngine {
public:
    // The 24 lower-case RAW extensions, without the dot.
    static const QSet<QString>& rawExtensions() { return image::rawExtensions(); }
    static bool isRawExtension(const QString& lowerCaseExtension) { return image::isRawExtension(lowerCaseExtension); }
};

}  // namespace kerravine
