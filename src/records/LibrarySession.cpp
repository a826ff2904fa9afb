#include "records/LibrarySession.h"

#include <charconv>
#include <cmath>

namespace kerravine {

namespace {

// A direct writer: library.json can hold 100,000 photos, and building a DOM first doubles
// the time and memory of every save. Output is the same compact JSON.
class Writer {
public:
    explicit Writer(size_t reserve) { out_.reserve(reserve); }
    void raw(std::string_view s) { out_.append(s); }
    void ch(char c) { out_.push_back(c); }
    void string(std::string_view s) {
        static const char* hex = "0123456789abcdef";
        out_.push_back('"');
        for (char c : s) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out_.push_back('\\');
                out_.push_back(c);
            } else if (u < 0x20) {
                out_.append("\\u00");
                out_.push_back(hex[u >> 4]);
                out_.push_back(hex[u & 15]);
            } else {
                out_.push_back(c);
            }
        }
        out_.push_back('"');
    }
    void integer(int64_t v) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }
    // Dates go through the range the reader accepts, so a saved file always reads back.
    void date(double v) {
        if (!json::isStorableDate(v)) throw JsonError("A date out of range cannot be saved.");
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest form that reads back exactly
        out_.append(buf, r.ptr);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

void writeStamp(Writer& w, const FingerprintStamp& st) {
    w.raw("{\"size\":");
    w.integer(st.size);
    if (st.modified) {
        w.raw(",\"modified\":");
        w.date(*st.modified);
    }
    if (st.created) {
        w.raw(",\"created\":");
        w.date(*st.created);
    }
    w.ch('}');
}

}  // namespace

std::string encodeSession(const LibrarySession& s) {
    Writer w(static_cast<size_t>(s.photos.size()) * 120 + (s.reviewMarks ? s.reviewMarks->size() * 110 : 0) + 64);
    w.raw("{\"photos\":[");
    bool first = true;
    for (const Photo& p : s.photos) {
        if (!first) w.ch(',');
        first = false;
        w.raw("{\"url\":");
        w.string(p.url.toUrlString());
        w.raw(",\"bytes\":");
        w.integer(p.bytes);
        w.raw(",\"width\":");
        w.integer(p.width);
        w.raw(",\"height\":");
        w.integer(p.height);
        if (p.date) {
            w.raw(",\"date\":");
            w.date(*p.date);
        }
        w.ch('}');
    }
    w.raw("],\"folders\":[");
    first = true;
    for (const FileUrl& f : s.folders) {
        if (!first) w.ch(',');
        first = false;
        w.string(f.toUrlString());
    }
    w.raw("],\"reviewMarks\":{");
    if (s.reviewMarks) {
        first = true;
        for (auto it = s.reviewMarks->cbegin(); it != s.reviewMarks->cend(); ++it) {
            if (!first) w.ch(',');
            first = false;
            w.string(it.key().toStdString());
            w.raw(":{\"decision\":");
            w.string(storedName(it.value().decision));
            w.raw(",\"stamp\":");
            writeStamp(w, it.value().stamp);
            w.ch('}');
        }
    }
    w.raw("}}");
    return w.take();
}

}  // namespace kerravine
