#include "film/editor/FilmEditsFile.h"

#include "platform/Errors.h"
#include "platform/Json.h"
#include "records/ReviewMark.h"

#include <charconv>
#include <cmath>

namespace kerravine {

namespace {

[[noreturn]] void unreadable() { throw Error(kFilmEditsDomain, 259, kUnreadableFilmEditsText); }

class Writer {
public:
    void raw(std::string_view s) { out_ += s; }
    void key(std::string_view k) {
        string(k);
        out_ += ':';
    }
    void string(std::string_view s) {
        out_ += '"';
        for (const char c : s) {
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '/': out_ += "\\/"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    static const char* hex = "0123456789abcdef";
                    out_ += "\\u00";
                    out_ += hex[(c >> 4) & 0xf];
                    out_ += hex[c & 0xf];
                } else {
                    out_ += c;
                }
            }
        }
        out_ += '"';
    }
    // Shortest text that reads back as the same double; whole numbers have no fraction.
    void number(double v) {
        if (!std::isfinite(v)) throw Error(kFilmEditsDomain, 2, "A film adjustment is not a finite number and cannot be saved.");
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }
    void integer(int64_t v) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

void writeSettings(Writer& w, const FilmSettings& s) {
    // Keys in sorted order.
    w.raw("{");
    w.key("colorSeparation");
    w.number(s.colorSeparation);
    w.raw(",");
    w.key("exposure");
    w.number(s.exposure);
    w.raw(",");
    w.key("format");
    w.string(rawValue(s.format));
    w.raw(",");
    w.key("grain");
    w.number(s.grain);
    w.raw(",");
    w.key("halation");
    w.number(s.halation);
    w.raw(",");
    w.key("paper");
    w.string(rawValue(s.paper));
    w.raw(",");
    w.key("printExposure");
    w.number(s.printExposure);
    w.raw(",");
    w.key("stock");
    w.string(rawValue(s.stock));
    w.raw("}");
}

void writeStamp(Writer& w, const FingerprintStamp& s) {
    w.raw("{");
    if (s.created) {
        w.key("created");
        w.number(*s.created);
        w.raw(",");
    }
    if (s.modified) {
        w.key("modified");
        w.number(*s.modified);
        w.raw(",");
    }
    w.key("size");
    w.integer(s.size);
    w.raw("}");
}

}  // namespace

std::string encodeFilmEdits(const FilmEditsDocument& doc) {
    Writer w;
    w.raw("{");
    w.key("photos");
    w.raw("{");
    bool first = true;
    for (const auto& [path, entry] : doc.photos) {
        if (!first) w.raw(",");
        first = false;
        w.key(path);
        w.raw("{");
        w.key("settings");
        writeSettings(w, entry.settings);
        w.raw(",");
        w.key("stamp");
        writeStamp(w, entry.stamp);
        w.raw("}");
    }
    w.raw("},");
    w.key("version");
    w.integer(doc.version);
    w.raw("}");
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
        throw;
    } catch (const std::exception&) {
        unreadable();
    }
    return doc;
}

}  // namespace kerravine
