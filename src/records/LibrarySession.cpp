#include "records/LibrarySession.h"

#include "platform/Json.h"

#include <cmath>

namespace kerravine {

namespace {

// Streamed through json::Writer: library.json can hold 100,000 photos, and building a DOM
// first doubles the time and memory of every save. Keys keep the order they always had;
// control characters are written \u00XX.
constexpr json::Style kSessionStyle{.shortEscapes = false};

// Dates go through the range the reader accepts, so a saved file always reads back.
void date(json::Writer& w, const char* key, double v) {
    if (!json::isStorableDate(v)) throw JsonError("A date out of range cannot be saved.");
    w.plainKey(key);
    w.number(v);
}

void integer(json::Writer& w, const char* key, int64_t v) {
    w.plainKey(key);
    w.integer(v);
}

void writeStamp(json::Writer& w, const FingerprintStamp& st) {
    w.beginObject();
    integer(w, "size", st.size);
    if (st.modified) date(w, "modified", *st.modified);
    if (st.created) date(w, "created", *st.created);
    w.endObject();
}

}  // namespace

std::string encodeSession(const LibrarySession& s) {
    std::string out;
    out.reserve(static_cast<size_t>(s.photos.size()) * 120 + (s.reviewMarks ? s.reviewMarks->size() * 110 : 0) + 64);
    json::Writer w(out, kSessionStyle);
    w.beginObject();
    w.key("photos");
    w.beginArray();
    for (const Photo& p : s.photos) {
        w.beginObject();
        w.member("url", p.url.toUrlString());
        integer(w, "bytes", p.bytes);
        integer(w, "width", p.width);
        integer(w, "height", p.height);
        if (p.date) date(w, "date", *p.date);
        w.endObject();
    }
    w.endArray();
    w.key("folders");
    w.beginArray();
    for (const FileUrl& f : s.folders) w.string(f.toUrlString());
    w.endArray();
    w.key("reviewMarks");
    w.beginObject();
    if (s.reviewMarks) {
        for (auto it = s.reviewMarks->cbegin(); it != s.reviewMarks->cend(); ++it) {
            w.key(it.key().toStdString());
            w.beginObject();
            w.member("decision", storedName(it.value().decision));
            w.key("stamp");
            writeStamp(w, it.value().stamp);
            w.endObject();
        }
    }
    w.endObject();
    w.endObject();
    return out;
}

}  // namespace kerravine
