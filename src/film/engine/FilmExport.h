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
// thumbnail or DNG tags.
#pragma once

#include "film/engine/ImageF.h"

#include <QUrl>

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <functional>
#include <stop_token>

namespace kerravine {

// In order: a local file URL (invalidDestination), a tif/tiff extension in any case
// (tiffRequired), not the source itself once links are resolved (sourceOverwrite), nothing at
// the path, not even a dangling link (outputExists). Returns the destination path.
std::filesystem::path checkExportDestination(const QUrl& destination, const std::filesystem::path& source);

struct FilmMetadata {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

// The carried-over subset of the file's metadata; empty when Exiv2 does not know the format.
// An I/O failure is FilmRenderError::unreadable.
FilmMetadata readFilmMetadata(const std::filesystem::path& path);

// Keeps only what may travel into the exported file.
FilmMetadata filteredMetadata(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp);

// Fills row y of the print: width RGBA floats, linear sRGB. Called from several threads at
// once for different rows.
using FilmRowSource = std::function<void(int y, float* rgba)>;

// Writes the print and places it at `destination`, which must not exist; a file that appears
// there meanwhile is left alone and the placing fails with EEXIST. Every failure and a
// cancellation remove the temporary file. Throws FileError, Error (Exiv2's message) or
// Cancelled.
void writeFilmTiff(int width, int height, const FilmRowSource& rows, const FilmMetadata& metadata,
                   const std::filesystem::path& destination, std::stop_token stop);
void writeFilmTiff(const ImageF& print, const FilmMetadata& metadata, const std::filesystem::path& destination,
                   std::stop_token stop);

}  // namespace kerravine
