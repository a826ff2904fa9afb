#include "film/engine/FilmSpatialError.h"

#include <cmath>
#include <string>

namespace kerravine {

std::string_view message(FilmSpatialError error) {
    switch (error) {
    case FilmSpatialError::invalidGeometry: return "The photo dimensions are not supported by the film renderer.";
    case FilmSpatialError::unavailable: return "The film texture renderer could not finish this photo.";
    }
    return {};
}

FilmSpatialException::FilmSpatialException(FilmSpatialError error)
    : Error("Kerravine.FilmSpatialError", static_cast<int>(error), std::string(kerravine::message(error))), error_(error) {}

void validateSpatialGeometry(int width, int height, double filmLongEdgeMM) {
    const bool usable = width > 0 && height > 0 && filmLongEdgeMM > 0 && std::isfinite(filmLongEdgeMM);
    if (!usable) throw FilmSpatialException(FilmSpatialError::invalidGeometry);
}

}  // namespace kerravine
