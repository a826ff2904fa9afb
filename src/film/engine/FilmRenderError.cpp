#include "film/engine/FilmRenderError.h"

namespace kerravine {

const char* FilmRenderError::message(Kind kind) {
    switch (kind) {
    case unreadable: return "This photo could not be opened.";
    case unsupportedRAW: return "This RAW format is not supported on this computer.";
    case rawRequired: return "Film requires a RAW photo.";
    case tiffRequired: return "Choose TIFF to preserve the 16-bit film output.";
    case imageTooLarge: return "Film supports photos up to 80 megapixels and 32,768 pixels per side.";
    case unavailable: return "The film renderer could not finish this photo.";
    case outputExists: return "A file already exists at this location. Choose another name.";
    case sourceOverwrite: return "Choose a different location to preserve the original photo.";
    case invalidDestination: return "Choose a local folder for the exported photo.";
    }
    return "The film renderer could not finish this photo.";
}

FilmRenderError::FilmRenderError(Kind kind) : Error("Kerravine.FilmRenderError", int(kind), message(kind)), kind_(kind) {}

}  // namespace kerravine
