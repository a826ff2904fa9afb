// The strict JSON layer over nlohmann-json. Outside input is never trusted: getters refuse
// wrong types, integers that are fractions or out of range, and non-finite dates; errors
// carry a clear English description with the key path, never the library's own text.
//
//   auto doc = json::parse(text);                     // throws JsonError
//   int64_t n = json::requireInt64(obj, "bytes", "photos[3]");
//   std::string s = json::dump(doc);                  // compact; throws on NaN or bad UTF-8
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kerravine {

// A document that is not what its reader expects. Domain "Kerravine", code 259 (corrupt file).
class JsonError : public std::runtime_error {
public:
    explicit JsonError(const std::string& message) : std::runtime_error(message) {}
};

namespace json {

using Value = nlohmann::json;

// Largest magnitude of a date, in seconds, for the writer and the reader alike: whatever is
// saved reads back. It covers every time a file system can report (64-bit seconds), so a
// stamp keeps what the file system says; a capture date outside it is no date.
inline constexpr double kMaxDateSeconds = 1e19;

inline bool isStorableDate(double seconds) { return std::isfinite(seconds) && std::fabs(seconds) <= kMaxDateSeconds; }

Value parse(std::string_view text);
std::string dump(const Value& value);  // compact; refuses non-finite numbers and invalid UTF-8

const Value& requireObject(const Value& v, std::string_view where);
const Value& requireArray(const Value& v, std::string_view where);
const Value& requireMember(const Value& obj, const char* key, std::string_view where);
const Value* optionalMember(const Value& obj, const char* key);  // null counts as absent
std::string requireString(const Value& obj, const char* key, std::string_view where);
std::string asString(const Value& v, std::string_view where);
int64_t requireInt64(const Value& obj, const char* key, std::string_view where);
int64_t asInt64(const Value& v, std::string_view where);
double requireDouble(const Value& obj, const char* key, std::string_view where);
std::optional<double> optionalDouble(const Value& obj, const char* key, std::string_view where);
bool requireBool(const Value& obj, const char* key, std::string_view where);
std::optional<double> optionalDate(const Value& obj, const char* key, std::string_view where);
double asDate(const Value& v, std::string_view where);

// "where.key" for messages.
std::string path(std::string_view where, std::string_view key);
std::string path(std::string_view where, size_t index);

[[noreturn]] void fail(std::string_view where, std::string_view problem);

}  // namespace json
}  // namespace kerravine
