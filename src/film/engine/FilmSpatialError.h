// FilmSpatialError: the two failures of the film's spatial effects (halation and grain), each
// with the message the editor shows. Thrown as FilmSpatialException; the render engine passes
// it on unchanged.
//
//   try { applyHalation(e, 36, 0.2, params); }
//   catch (const FilmSpatialException& x) { show(x.what()); }   // x.error() == invalidGeometry
//
// validateSpatialGeometry is the geometry check both effects share.
#pragma once

#include "platform/Errors.h"

#include <string_view>

namespace kerravine {

enum class FilmSpatialError { invalidGeometry, unavailable };

std::string_view message(FilmSpatialError error);

// Domain "Kerravine.FilmSpatialError", the case's number as the code.
class FilmSpatialException : public Error {
public:
    explicit FilmSpatialException(FilmSpatialError error);
    FilmSpatialError error() const { return error_; }

private:
    FilmSpatialError error_;
};

// Passes when width and height are above 0 and the film's long edge (millimetres) is above 0
// and finite; otherwise throws FilmSpatialException(invalidGeometry). NaN fails.
void validateSpatialGeometry(int width, int height, double filmLongEdgeMM);

}  // namespace kerravine
