#include "platform/Json.h"

#include <cmath>

namespace kerravine::json {

std::string path(std::string_view where, std::string_view key) {
    if (where.empty()) return std::string(key);
    return std::string(where) + "." + std::string(key);
}

std::string path(std::string_view where, size_t index) {
    return std::string(where) + "[" + std::to_string(index) + "]";
}

void fail(std::string_view where, std::string_view problem) {
    std::string text = "The data couldn’t be read because it isn’t in the correct format";
    if (!where.empty()) text += " (“" + std::string(where) + "” " + std::string(problem) + ")";
    else if (!problem.empty()) text += " (" + std::string(problem) + ")";
    text += ".";
    throw JsonError(text);
}

Value parse(std::string_view text) {
    Value v = Value::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) fail("", "it is not valid JSON");
    return v;
}

static void checkFinite(const Value& v) {
    switch (v.type()) {
    case Value::value_t::number_float:
        if (!std::isfinite(v.get<double>())) throw JsonError("A number that is not finite cannot be saved.");
        break;
    case Value::value_t::array:
    case Value::value_t::object:
        for (const auto& child : v) checkFinite(child);
        break;
    default:
        break;
    }
}

std::string dump(const Value& value) {
    checkFinite(value);
    try {
        return value.dump();
    } catch (const nlohmann::json::type_error&) {
        throw JsonError("A text that is not valid UTF-8 cannot be saved.");
    }
}

const Value& requireObject(const Value& v, std::string_view where) {
    if (!v.is_object()) fail(where, "is not an object");
    return v;
}

const Value& requireArray(const Value& v, std::string_view where) {
    if (!v.is_array()) fail(where, "is not a list");
    return v;
}

const Value& requireMember(const Value& obj, const char* key, std::string_view where) {
    requireObject(obj, where);
    auto it = obj.find(key);
    if (it == obj.end()) fail(path(where, key), "is missing");
    return *it;
}

const Value* optionalMember(const Value& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string asString(const Value& v, std::string_view where) {
    if (!v.is_string()) fail(where, "is not a text");
    return v.get<std::string>();
}

std::string requireString(const Value& obj, const char* key, std::string_view where) {
    return asString(requireMember(obj, key, where), path(where, key));
}

int64_t asInt64(const Value& v, std::string_view where) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) fail(where, "is too large");
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    fail(where, "is not a whole number");
}

int64_t requireInt64(const Value& obj, const char* key, std::string_view where) {
    return asInt64(requireMember(obj, key, where), path(where, key));
}

static double asFiniteDouble(const Value& v, std::string_view where) {
    if (!v.is_number()) fail(where, "is not a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) fail(where, "is not a finite number");
    return d;
}

double requireDouble(const Value& obj, const char* key, std::string_view where) {
    return asFiniteDouble(requireMember(obj, key, where), path(where, key));
}

std::optional<double> optionalDouble(const Value& obj, const char* key, std::string_view where) {
    const Value* v = optionalMember(obj, key);
    if (!v) return std::nullopt;
    return asFiniteDouble(*v, path(where, key));
}

bool requireBool(const Value& obj, const char* key, std::string_view where) {
    const Value& v = requireMember(obj, key, where);
    if (!v.is_boolean()) fail(path(where, key), "is not true or false");
    return v.get<bool>();
}

double asDate(const Value& v, std::string_view where) {
    const double d = asFiniteDouble(v, where);
    if (!isStorableDate(d)) fail(where, "is a date out of range");
    return d;
}

std::optional<double> optionalDate(const Value& obj, const char* key, std::string_view where) {
    const Value* v = optionalMember(obj, key);
    if (!v) return std::nullopt;
    return asDate(*v, path(where, key));
}

}  // namespace kerravine::json
