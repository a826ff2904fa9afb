// FilmRenderError: the render engine's nine failures, each with the message a user sees.
//
//   throw FilmRenderError(FilmRenderError::rawRequired);
//   catch (const FilmRenderError& e) { e.kind(); e.what(); }  // "Film requires a RAW photo."
//
// errorDescription() of one is its message. Halation and grain report their own errors, and
// cancellation is Cancelled; both pass through the engine unchanged.
#pragma once

#include "platform/Errors.h"

namespace kerravine {

class FilmRenderError : public Error {
public:
    enum Kind {
        unreadable,
        unsupportedRAW,
        rawRequired,
        tiffRequired,
        imageTooLarge,
        unavailable,
        outputExists,
        sourceOverwrite,
        invalidDestination,
    };

    explicit FilmRenderError(Kind kind);
    Kind kind() const { return kind_; }
    static const char* message(Kind kind);

    friend bool operator==(const FilmRenderError& a, const FilmRenderError& b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

}  // namespace kerravine
