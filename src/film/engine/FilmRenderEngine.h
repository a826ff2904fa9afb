// FilmRenderEngine: renders RAW photos through the film simulation.
//
// rawExtensions is the one list of camera RAW extensions that the scanner, the main window
// and the film editor share.
#pragma once

#include <QSet>
#include <QString>

namespace kerravine {

class FilmRenderEngine {
public:
    // The 24 lower-case RAW extensions, without the dot. Built once, thread-safe, constant.
    static const QSet<QString>& rawExtensions();
    static bool isRawExtension(const QString& lowerCaseExtension) { return rawExtensions().contains(lowerCaseExtension); }
};

}  // namespace kerravine
