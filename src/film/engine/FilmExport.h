// FilmExport: the export side of the render engine: destination checks, the source metadata
// carried over, and the 16-bit TIFF placed next to nothing it could replace.
//
//   const std::filesystem::path dest = checkExportDestination(url, source);  // before any render
//   FilmMetadata meta = readFilmMetadata(source);
//   writeFilmTiff(print, meta, dest, stop);   // hidden ".kerravine-<UUID>.tif", then placed
//
// The TIFF is RGBA, 16 bits per sample, sRGB (transfer function applied, ICC profile
// embedded), uncompressed, orientation 1. Metadata is a whitelist: Exif photo and GPS tags
// (no maker note), IPTC, the descriptive IFD0 tags and the auxiliary XMP; never structure,
// thumbnail or DNG tags. It is written with the pixels in one pass; the finished file is
// flushed to the disk before it is placed, and its folder after.
#pragma once

#include "film/engine/ImageF.h"
#include "platform/image/ExportMetadata.h"

#include <QUrl>

#include <filesystem>
#include <functional>
#include <stop_token>

namespace kerravine {

// In order: a local file URL (invalidDestination), a tif/tiff extension in any case
// (tiffRequired), not the source itself once links are resolved (sourceOverwrite), nothing at
// the path, not even a dangling link (outputExists). Returns the destination path.
std::filesystem::path checkExportDestination(const QUrl& destination, const std::filesystem::path& source);

using FilmMetadata = image::ExportMetadata;

// The carried-over subset of the file's metadata; empty when Exiv2 does not know the format.
// An I/O failure is FilmRenderError::unreadable.
FilmMetadata readFilmMetadata(const std::filesystem::path& path);

// Fills row y of the print: width RGBA floats, linear sRGB. Called from several threads at
// once for different rows.
using FilmRowSource = std::function<void(int y, float* rgba)>;

// Writes the print and places it at `destination`, which must not exist; a file that appears
// there meanwhile is left alone and the placing fails with EEXIST. Every failure and a
// cancellation remove the temporary file. Throws FileError or Cancelled.
void writeFilmTiff(int width, int height, const FilmRowSource& rows, const FilmMetadata& metadata,
                   const std::filesystem::path& destination, std::stop_token stop);
void writeFilmTiff(const ImageF& print, const FilmMetadata& metadata, const std::filesystem::path& destination,
                   std::stop_token stop);

}  // namespace kerravine
