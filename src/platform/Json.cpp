#include "platform/Json.h"

#include <array>
#include <cassert>
#include <charconv>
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

// ---- Writer ----

void Writer::refuseNumber() { throw JsonError("A number that is not finite cannot be saved."); }


// The length of the valid UTF-8 sequence at `s[i]` (a byte >= 0x80), or 0 with `bad` set to
// the bytes that make up its maximal invalid subpart: the lead alone, or the lead and the
// continuation bytes that were still acceptable.
static size_t utf8Sequence(std::string_view s, size_t i, size_t& bad) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF)) break;
    }
    if (k == len) return len;
    bad = k;
    return 0;
}

void Writer::quotedFrom(std::string_view s, size_t i) {
    static const char* hex = "0123456789abcdef";
    out_ += '"';
    size_t run = 0;  // start of the stretch written as it is
    auto flush = [&](size_t end) { out_.append(s.data() + run, end - run); };
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!kMayNeedCare[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (!style_.replaceInvalidUtf8) {
                ++i;
                continue;
            }
            size_t bad = 0;
            if (const size_t len = utf8Sequence(s, i, bad)) {
                i += len;
                continue;
            }
            flush(i);
            out_ += "\xEF\xBF\xBD";
            i += bad;
            run = i;
            continue;
        }
        if (c == '"' || c == '\\' || c == '/') {
            // A backslash before it; the character itself goes out with the next stretch.
            if (c != '/' || style_.escapeSlash) {
                flush(i);
                out_ += '\\';
                run = i;
            }
            ++i;
            continue;
        }
        const char* esc = nullptr;
        switch (c) {
        case '\b': esc = style_.shortEscapes ? "\\b" : ""; break;
        case '\f': esc = style_.shortEscapes ? "\\f" : ""; break;
        case '\n': esc = style_.shortEscapes ? "\\n" : ""; break;
        case '\r': esc = style_.shortEscapes ? "\\r" : ""; break;
        case '\t': esc = style_.shortEscapes ? "\\t" : ""; break;
        default: esc = c < 0x20 ? "" : nullptr; break;
        }
        if (!esc) {
            ++i;
            continue;
        }
        flush(i);
        if (*esc) {
            out_.append(esc, 2);
        } else {
            out_ += "\\u00";
            out_ += hex[c >> 4];
            out_ += hex[c & 15];
        }
        run = ++i;
    }
    flush(s.size());
    out_ += '"';
}

void Writer::boolean(bool v) {
    beforeValue();
    out_ += v ? "true" : "false";
}

void Writer::null() {
    beforeValue();
    out_ += "null";
}

void Writer::value(const Value& v) {
    switch (v.type()) {
    case Value::value_t::object:
        beginObject();
        for (const auto& [k, child] : v.items()) {
            key(k);
            value(child);
        }
        endObject();
        break;
    case Value::value_t::array:
        beginArray();
        for (const auto& child : v) value(child);
        endArray();
        break;
    case Value::value_t::string: string(v.get_ref<const std::string&>()); break;
    case Value::value_t::boolean: boolean(v.get<bool>()); break;
    case Value::value_t::number_integer: integer(v.get<int64_t>()); break;
    case Value::value_t::number_unsigned: {
        beforeValue();
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
        out_.append(buf, r.ptr);
        break;
    }
    case Value::value_t::number_float: number(v.get<double>()); break;
    case Value::value_t::null:
    case Value::value_t::discarded:
    case Value::value_t::binary: null(); break;
    }
}

}  // namespace kerravine::json
