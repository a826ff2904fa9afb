// FilmSettings: the complete set of adjustments of one film rendering, and the three
// enumerations that name the stock, the paper and the format. Plain values, copied freely.
//
//   FilmSettings s;                          // the editor's defaults (portra400, 0.35 grain, ...)
//   s.exposure = 1.5;
//   json::Value v = toJson(s);               // throws JsonError on a non-finite number
//   FilmSettings back = filmSettingsFromJson(v, "edits[0]");  // throws JsonError
//
// The raw strings are both the stored form and the identity of each case; they are matched
// exactly (case-sensitive); std::hash works on the enumerations as they are. `validated()` is the engine's last guard: every number finite and
// inside its range.
#pragma once

#include "platform/Json.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace kerravine {

enum class FilmStock { portra400, color100, color400, mono400 };
enum class FilmPaper { glossy, soft };
enum class FilmFormat { mm35, mediumFormat };

// Every case with its raw value, in declaration order (this is also `allCases`).
inline constexpr std::array<std::pair<FilmStock, std::string_view>, 4> kFilmStocks{{
    {FilmStock::portra400, "portra400"},
    {FilmStock::color100, "color100"},
    {FilmStock::color400, "color400"},
    {FilmStock::mono400, "mono400"},
}};
inline constexpr std::array<std::pair<FilmPaper, std::string_view>, 2> kFilmPapers{{
    {FilmPaper::glossy, "glossy"},
    {FilmPaper::soft, "soft"},
}};
inline constexpr std::array<std::pair<FilmFormat, std::string_view>, 2> kFilmFormats{{
    {FilmFormat::mm35, "mm35"},
    {FilmFormat::mediumFormat, "mediumFormat"},
}};

std::string_view rawValue(FilmStock stock);
std::string_view rawValue(FilmPaper paper);
std::string_view rawValue(FilmFormat format);

// The case whose raw value is exactly `raw`, or nothing.
std::optional<FilmStock> filmStockFromRaw(std::string_view raw);
std::optional<FilmPaper> filmPaperFromRaw(std::string_view raw);
std::optional<FilmFormat> filmFormatFromRaw(std::string_view raw);

struct FilmSettings {
    FilmStock stock = FilmStock::portra400;
    FilmPaper paper = FilmPaper::glossy;
    FilmFormat format = FilmFormat::mm35;
    double exposure = 0;       // stops; the scene is multiplied by 2^exposure
    double printExposure = 0;  // stops added to the paper's log exposure
    double grain = 0.35;
    double halation = 0.2;
    double colorSeparation = 0.25;

    // Non-finite numbers take their default, then each is clamped: exposures to -5...5,
    // the three amounts to 0...1. Never fails.
    FilmSettings validated() const;

    // Field by field with IEEE comparison: 0 == -0, and a value holding NaN equals nothing.
    friend bool operator==(const FilmSettings&, const FilmSettings&) = default;
};

// All eight keys, unvalidated. A non-finite number throws JsonError, so a NaN
// can never come back from the file as a silent default.
json::Value toJson(const FilmSettings& settings);

// A missing or null key takes its decoding default (stock color100, colour separation 0, the
// rest as a new value); a key of the wrong type or an unknown case name throws JsonError and
// nothing is produced. Extra keys are ignored. `where` names the value in messages.
FilmSettings filmSettingsFromJson(const json::Value& value, std::string_view where);

}  // namespace kerravine
