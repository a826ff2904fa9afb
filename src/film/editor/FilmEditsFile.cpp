/*
 * Converts the adjustments document to compact JSON text and back. Encoding appends to a single
 * string through Writer, whose calls must follow the nesting of the objects. Decoding parses the
 * whole text, checks the version and then builds the entries one by one; an exception from any
 * entry refuses the whole file, so a caller never receives part of a document.
 */
#include "film/editor/FilmEditsFile.h"

#include "platform/Errors.h"
#include "platform/Json.h"
#include "records/ReviewMark.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace kerravine {

namespace {

[[noreturn]] void unreadable() { throw Error(kFilmEditsDomain, 259, kUnreadableFilmEditsText); }

// Writes nested objects, with one flag in first_ for each open object. Every begin() needs its
// end(), and key() needs an open object, because it reads the innermost flag.
class Writer {
public:
    void begin() {
        out_ += '{';
        first_.push_back(true);
    }
    void end() {
        out_ += '}';
        first_.pop_back();
    }
    // Writes the separator and the key; the value follows.
    void key(std::string_view k) {
        // The outer flag survives a nested object: after "photos" closes, it is already false, so
        // "version" gets its comma.
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        string(k);
        out_ += ':';
    }
    void member(std::string_view k, double v) {
        key(k);
        number(v);
    }
    void member(std::string_view k, std::string_view v) {
        key(k);
        string(v);
    }
    // Copies plain stretches whole instead of byte by byte. For a"b the quote at index 1 appends
    // a, then the escaped quote, and sets run to 2; the append after the loop adds b.
    void string(std::string_view s) {
        out_ += '"';
        size_t run = 0;  // start of the stretch that needs no escape
        for (size_t i = 0; i < s.size(); ++i) {
            const char* esc = escape(s[i]);
            if (!esc) continue;
            out_.append(s.data() + run, i - run);
            run = i + 1;
            if (*esc) {
                out_ += esc;
                continue;
            }
            static const char* hex = "0123456789abcdef";
            // Only bytes below 0x20 get here, so two hex digits after the zeros are enough: 0x1f
            // ends in 001f.
            out_ += "\\u00";
            out_ += hex[(s[i] >> 4) & 0xf];
            out_ += hex[s[i] & 0xf];
        }
        out_.append(s.data() + run, s.size() - run);
        out_ += '"';
    }
    // The escape of `c`, "" for a \u00XX escape, or null when it stands as it is.
    static const char* escape(char c) {
        switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '/': return "\\/";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they
        // would be escaped as control characters.
        default: return static_cast<unsigned char>(c) < 0x20 ? "" : nullptr;
        }
    }
    // Shortest text that reads back as the same double; whole numbers have no fraction.
    void number(double v) {
        // JSON has no notation for NaN or infinity, so writing one would make the file unparsable.
        if (!std::isfinite(v)) throw Error(kFilmEditsDomain, 2, "A film adjustment is not a finite number and cannot be saved.");
        // The shortest form of a double takes at most 24 characters, so the conversion cannot run
        // out of room and its error code is not tested.
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }
    void integer(std::string_view k, int64_t v) {
        key(k);
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }
    void reserve(size_t n) { out_.reserve(n); }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    std::vector<bool> first_;
};

// Keys in sorted (bytewise) order at every level.
void writeSettings(Writer& w, const FilmSettings& s) {
    w.begin();
    w.member("colorSeparation", s.colorSeparation);
    w.member("exposure", s.exposure);
    w.member("format", rawValue(s.format));
    w.member("grain", s.grain);
    w.member("halation", s.halation);
    w.member("paper", rawValue(s.paper));
    w.member("printExposure", s.printExposure);
    w.member("stock", rawValue(s.stock));
    w.end();
}

void writeStamp(Writer& w, const FingerprintStamp& s) {
    w.begin();
    // A missing date leaves its key out; no null is written.
    if (s.created) w.member("created", *s.created);
    if (s.modified) w.member("modified", *s.modified);
    w.integer("size", s.size);
    w.end();
}

}  // namespace

std::string encodeFilmEdits(const FilmEditsDocument& doc) {
    Writer w;
    // An estimate that saves reallocations, not a limit: 100 photos reserve 32032 bytes, and
    // longer text still grows the string.
    w.reserve(doc.photos.size() * 320 + 32);
    w.begin();
    w.key("photos");
    w.begin();
    for (const auto& [path, entry] : doc.photos) {
        w.key(path);
        w.begin();
        w.key("settings");
        writeSettings(w, entry.settings);
        w.key("stamp");
        writeStamp(w, entry.stamp);
        w.end();
    }
    w.end();
    // Written after the photos to keep the keys sorted.
    w.integer("version", doc.version);
    w.end();
    return w.take();
}

FilmEditsDocument decodeFilmEdits(std::string_view bytes) {
    json::Value root;
    try {
        root = json::parse(bytes);
    } catch (const std::exception&) {
        unreadable();
    }
    FilmEditsDocument doc;
    try {
        json::requireObject(root, "film-edits");
        doc.version = json::requireInt64(root, "version", "film-edits");
        const json::Value& photos = json::requireObject(json::requireMember(root, "photos", "film-edits"), "photos");
        // A newer file is refused as such, whatever its entries look like.
        if (doc.version != 1) throw Error(kFilmEditsDomain, 1, kUnsupportedFilmEditsText);
        for (auto it = photos.begin(); it != photos.end(); ++it) {
            const std::string where = json::path("photos", it.key());
            json::requireObject(it.value(), where);
            FilmEditsEntry entry;
            entry.settings = filmSettingsFromJson(json::requireMember(it.value(), "settings", where), json::path(where, "settings"));
            entry.stamp = stampFromJson(json::requireMember(it.value(), "stamp", where), json::path(where, "stamp"));
            doc.photos.emplace(it.key(), entry);
        }
    } catch (const Error&) {
        // Passes the unsupported-version error on with its own text; the handler below would
        // replace it with the unreadable one.
        throw;
    } catch (const std::exception&) {
        unreadable();
    }
    return doc;
}

}  // namespace kerravine
