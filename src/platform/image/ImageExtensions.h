// The file extensions Kerravine treats as photos: the general image types and the camera RAW
// formats. One list, shared by the scanner, the main window and the film editor.
#pragma once

#include <QSet>
#include <QString>

#include <string>
#include <string_view>

namespace kerravine::image {

// The 24 lower-case camera RAW extensions, without the dot. Built once, thread-safe, constant.
const QSet<QString>& rawExtensions();

// The general image extensions (jpg, jpeg, heic, png, tif, tiff) and the RAW ones.
const QSet<QString>& photoExtensions();

inline bool isRawExtension(const QString& lowerCaseExtension) { return rawExtensions().contains(lowerCaseExtension); }

// The extension of a file name after its last dot, lower-cased in ASCII, without the dot;
// empty when there is none, when the name starts with its only dot, or when it holds other
// bytes than ASCII (no extension of ours does).
std::string lowerExtension(std::string_view fileName);

}  // namespace kerravine::image
