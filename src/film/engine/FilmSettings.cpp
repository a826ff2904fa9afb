#include "film/engine/FilmSettings.h"

#include <cmath>
#include <string>

namespace kerravine {

namespace {

template <typename E, std::size_t N>
std::string_view rawOf(const std::array<std::pair<E, std::string_view>, N>& cases, E value) {
    for (const auto& [e, raw] : cases)
        if (e == value) return raw;
    return cases[0].second;  // unreachable: every enumerator is listed
}

template <typename E, std::size_t N>
std::optional<E> caseOf(const std::array<std::pair<E, std::string_view>, N>& cases, std::string_view raw) {
    for (const auto& [e, r] : cases)
        if (r == raw) return e;
    return std::nullopt;
}

// Not finite: `fallback`; then into [lo, hi]. Written with comparisons so -0 stays -0.
double finiteClamped(double v, double fallback, double lo, double hi) {
    if (!std::isfinite(v)) v = fallback;
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

void putNumber(json::Value& obj, const char* key, double v) {
    if (!std::isfinite(v))
        throw JsonError(std::string("The film setting “") + key + "” is not a finite number and cannot be saved.");
    obj[key] = v;
}

template <typename E, std::size_t N>
E caseMember(const json::Value& obj, const char* key, std::string_view where,
             const std::array<std::pair<E, std::string_view>, N>& cases, E fallback) {
    const json::Value* v = json::optionalMember(obj, key);
    if (!v) return fallback;
    const std::string raw = json::asString(*v, json::path(where, key));
    const auto e = caseOf(cases, raw);
    if (!e) json::fail(json::path(where, key), "names no known case");
    return *e;
}

double numberMember(const json::Value& obj, const char* key, std::string_view where, double fallback) {
    return json::optionalDouble(obj, key, where).value_or(fallback);
}

}  // namespace

std::string_view rawValue(FilmStock stock) { return rawOf(kFilmStocks, stock); }
std::string_view rawValue(FilmPaper paper) { return rawOf(kFilmPapers, paper); }
std::string_view rawValue(FilmFormat format) { return rawOf(kFilmFormats, format); }

std::optional<FilmStock> filmStockFromRaw(std::string_view raw) { return caseOf(kFilmStocks, raw); }
std::optional<FilmPaper> filmPaperFromRaw(std::string_view raw) { return caseOf(kFilmPapers, raw); }
std::optional<FilmFormat> filmFormatFromRaw(std::string_view raw) { return caseOf(kFilmFormats, raw); }

FilmSettings FilmSettings::validated() const {
    FilmSettings v = *this;
    v.exposure = finiteClamped(exposure, 0, -5, 5);
    v.printExposure = finiteClamped(printExposure, 0, -5, 5);
    v.grain = finiteClamped(grain, 0.35, 0, 1);
    v.halation = finiteClamped(halation, 0.2, 0, 1);
    v.colorSeparation = finiteClamped(colorSeparation, 0.25, 0, 1);
    return v;
}

json::Value toJson(const FilmSettings& s) {
    json::Value v = json::Value::object();
    v["stock"] = std::string(rawValue(s.stock));
    v["paper"] = std::string(rawValue(s.paper));
    v["format"] = std::string(rawValue(s.format));
    putNumber(v, "exposure", s.exposure);
    putNumber(v, "printExposure", s.printExposure);
    putNumber(v, "grain", s.grain);
    putNumber(v, "halation", s.halation);
    putNumber(v, "colorSeparation", s.colorSeparation);
    return v;
}

FilmSettings filmSettingsFromJson(const json::Value& value, std::string_view where) {
    json::requireObject(value, where);
    FilmSettings s;
    s.stock = caseMember(value, "stock", where, kFilmStocks, FilmStock::color100);
    s.paper = caseMember(value, "paper", where, kFilmPapers, FilmPaper::glossy);
    s.format = caseMember(value, "format", where, kFilmFormats, FilmFormat::mm35);
    s.exposure = numberMember(value, "exposure", where, 0);
    s.printExposure = numberMember(value, "printExposure", where, 0);
    s.grain = numberMember(value, "grain", where, 0.35);
    s.halation = numberMember(value, "halation", where, 0.2);
    s.colorSeparation = numberMember(value, "colorSeparation", where, 0);
    return s;
}

}  // namespace kerravine
