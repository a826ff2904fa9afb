// The strict JSON layer over nlohmann-json. Outside input is never trusted: getters refuse
// wrong types, integers that are fractions or out of range, and non-finite dates; errors
// carry a clear English description with the key path, never the library's own text.
//
//   auto doc = json::parse(text);                     // throws JsonError
//   int64_t n = json::requireInt64(obj, "bytes", "photos[3]");
//   std::string s = json::dump(doc);                  // compact; throws on NaN or bad UTF-8
//
// json::Writer is the one writer of the stored files: it streams into a string in the byte
// form a file needs (see Style), so large files need no DOM and every file's bytes are fixed.
//
//   std::string out;
//   json::Writer w(out, {.escapeSlash = true});
//   w.beginObject(); w.key("bytes"); w.integer(3); w.endObject();   // {"bytes":3}
#pragma once

#include "platform/Errors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kerravine {

// A document that is not what its reader expects. Domain "Kerravine", code 259 (corrupt file).
class JsonError : public Error {
public:
    explicit JsonError(const std::string& message) : Error(domain::kerravine, ErrorCode::corruptFile, message) {}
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

// The byte form a writer produces. Numbers are always the shortest text that reads back as the
// same double, whole numbers without ".0"; text other than escapes is raw UTF-8.
struct Style {
    bool escapeSlash = false;         // "/" written "\/"
    bool shortEscapes = true;         // \b \f \n \r \t; otherwise every control character is \u00XX
    bool replaceInvalidUtf8 = false;  // each maximal invalid subpart becomes U+FFFD; otherwise bytes pass
    bool pretty = false;              // one member a line, two spaces a level, "key": value;
                                      // an empty container is its brackets on two lines
    bool sortedKeys = false;          // the caller promises bytewise ascending keys (checked in debug)
};

class Writer {
public:
    // Appends to `out`; `depth` is the nesting level the first value starts at (pretty form).
    Writer(std::string& out, Style style, int depth = 0) : out_(out), style_(style), depth_(depth) {}

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // The separator and the key of the next member; its value follows.
    void key(std::string_view k) { keyQuoted(k, false); }
    // The same for a key the caller knows needs no escape in any style (a literal of letters
    // and digits): it is copied without a look at its bytes.
    void plainKey(std::string_view k) { keyQuoted(k, true); }

    void string(std::string_view s);
    void integer(int64_t v);
    // Throws JsonError for a number that is not finite.
    void number(double v);
    void boolean(bool v);
    void null();
    // A whole document; its objects' keys come in the document's own (sorted) order.
    void value(const Value& v);

    // Convenience for a member.
    template <class T>
    void member(std::string_view k, const T& v) {
        key(k);
        write(v);
    }

private:
    struct Level {
        bool empty = true;
        bool object = false;
    };
    void write(std::string_view s) { string(s); }
    void write(const std::string& s) { string(s); }
    void write(const char* s) { string(s); }
    void write(double v) { number(v); }
    void write(int64_t v) { integer(v); }
    void write(int v) { integer(v); }
    void write(bool v) { boolean(v); }
    void open(char bracket);
    void close(char bracket);
    void beforeValue();  // the separator of an array element
    void quoted(std::string_view s);
    void keyQuoted(std::string_view k, bool plain);
    void quotedFrom(std::string_view s, size_t first);  // `first`: the first byte that may need care
    void newline(int depth);
    [[noreturn]] static void refuseNumber();

    std::string& out_;
    Style style_;
    int depth_;
    bool afterKey_ = false;
    std::vector<Level> levels_;
    std::vector<std::string> lastKeys_;  // per level, for the sortedKeys check in debug builds
};

// The calls made for every token are inline: a file of 100,000 entries makes millions.

// Bytes that may need more than being copied, whatever the style.
inline constexpr std::array<bool, 256> kMayNeedCare = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[size_t(c)] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '/';
    return t;
}();

inline void Writer::quoted(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && !kMayNeedCare[static_cast<unsigned char>(s[i])]) ++i;
    if (i < s.size()) return quotedFrom(s, i);
    out_ += '"';
    out_.append(s);
    out_ += '"';
}

inline void Writer::newline(int depth) {
    static constexpr char kSpaces[] = "\n                                ";
    const size_t n = 1 + size_t(depth) * 2;
    if (n < sizeof kSpaces) {
        out_.append(kSpaces, n);
    } else {
        out_ += '\n';
        out_.append(size_t(depth) * 2, ' ');
    }
}

inline void Writer::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.empty) out_ += ',';
    level.empty = false;
    if (style_.pretty) newline(depth_);
}

inline void Writer::open(char bracket) {
    beforeValue();
    out_ += bracket;
    levels_.push_back(Level{true, bracket == '{'});
#ifndef NDEBUG
    lastKeys_.resize(levels_.size());
    lastKeys_.back().clear();
#endif
    ++depth_;
}

inline void Writer::close(char bracket) {
    assert(!levels_.empty() && !afterKey_);
    --depth_;
    if (style_.pretty) newline(depth_);
    out_ += bracket;
    levels_.pop_back();
}

inline void Writer::keyQuoted(std::string_view k, bool plain) {
    assert(!levels_.empty() && levels_.back().object && !afterKey_);
    Level& level = levels_.back();
#ifndef NDEBUG
    if (style_.sortedKeys) {
        std::string& last = lastKeys_[levels_.size() - 1];
        assert(level.empty || std::string_view(last) < k);
        last = k;
    }
#endif
    if (!level.empty) out_ += ',';
    level.empty = false;
    if (style_.pretty) newline(depth_);
    if (plain) {
        assert(std::none_of(k.begin(), k.end(), [](char c) { return kMayNeedCare[static_cast<unsigned char>(c)]; }));
        out_ += '"';
        out_.append(k);
        out_ += '"';
    } else {
        quoted(k);
    }
    if (style_.pretty) out_.append(": ", 2);
    else out_ += ':';
    afterKey_ = true;
}

inline void Writer::string(std::string_view s) {
    beforeValue();
    quoted(s);
}

inline void Writer::integer(int64_t v) {
    beforeValue();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

inline void Writer::number(double v) {
    if (!std::isfinite(v)) refuseNumber();
    beforeValue();
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest round trip
    out_.append(buf, r.ptr);
}

}  // namespace json
}  // namespace kerravine
