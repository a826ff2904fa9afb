#include "film/editor/FilmEditsFile.h"

#include "platform/Errors.h"
#include "platform/Json.h"
#include "records/ReviewMark.h"

#include <new>
#include <optional>
#include <cmath>
#include <vector>

namespace kerravine {

namespace {

[[noreturn]] void unreadable() { throw Error(kFilmEditsDomain, ErrorCode::corruptFile, kUnreadableFilmEditsText); }

// The original application's encoder: compact, sorted keys, "/" escaped.
constexpr json::Style kFileStyle{.escapeSlash = true, .sortedKeys = true};

void member(json::Writer& w, std::string_view key, double v) {
    if (!std::isfinite(v)) throw Error(kFilmEditsDomain, ErrorCode::filmEditsNotFinite, "A film adjustment is not a finite number and cannot be saved.");
    w.plainKey(key);
    w.number(v);
}

void member(json::Writer& w, std::string_view key, std::string_view v) {
    w.plainKey(key);
    w.string(v);
}

// Keys in sorted (bytewise) order at every level.
void writeSettings(json::Writer& w, const FilmSettings& s) {
    w.beginObject();
    member(w, "colorSeparation", s.colorSeparation);
    member(w, "exposure", s.exposure);
    member(w, "format", rawValue(s.format));
    member(w, "grain", s.grain);
    member(w, "halation", s.halation);
    member(w, "paper", rawValue(s.paper));
    member(w, "printExposure", s.printExposure);
    member(w, "stock", rawValue(s.stock));
    w.endObject();
}

void writeStamp(json::Writer& w, const FingerprintStamp& s) {
    w.beginObject();
    if (s.created) member(w, "created", *s.created);
    if (s.modified) member(w, "modified", *s.modified);
    w.plainKey("size");
    w.integer(s.size);
    w.endObject();
}


// The decoder reads the file in one streaming pass and keeps one entry at a time as a small
// JSON value: a document of any size costs little more than its entries (a DOM of a 200 MB
// file took 3.4 GB). Only the members the entry decoders look at are kept, and nested values
// under them are kept as empty ones of their type, so no member can grow the entry. What
// is accepted and refused is as for the whole document parsed at once and then decoded.
class EntryValue {
public:
    void reset() {
        root_ = json::Value();
        stack_.clear();
        key_.clear();
        skipDepth_ = 0;
    }
    // Whether the value under the current key is kept, at the level about to receive it.
    bool keeps() const {
        if (skipDepth_) return false;
        if (stack_.size() == 1) return key_ == "settings" || key_ == "stamp";
        if (stack_.size() == 2) return isSettingsOrStampMember(key_);
        return stack_.empty();
    }
    void start(bool object) {
        if (skipDepth_ || (!stack_.empty() && !keeps())) {
            ++skipDepth_;
            return;
        }
        json::Value* v = place(object ? json::Value::object() : json::Value::array());
        // Decoders want objects down to settings and stamp, plain values below: any other
        // container stays empty, its type all that is needed to refuse it.
        if (!object || stack_.size() == 2) {
            ++skipDepth_;
            return;
        }
        stack_.push_back(v);
    }
    // True when this closes the entry itself.
    bool end() {
        if (skipDepth_) {
            --skipDepth_;
            return false;
        }
        stack_.pop_back();
        return stack_.empty();
    }
    void key(std::string& k) {
        if (!skipDepth_) key_ = std::move(k);
    }
    void value(json::Value v) {
        if (keeps()) place(std::move(v));
    }
    const json::Value& root() const { return root_; }

private:
    // Every member filmSettingsFromJson and stampFromJson read; one left out here would read
    // as absent, which the round trip of the golden file shows.
    static bool isSettingsOrStampMember(const std::string& k) {
        static const char* const kMembers[] = {"colorSeparation", "exposure", "format", "grain", "halation", "paper",
                                               "printExposure", "stock", "created", "modified", "size"};
        for (const char* m : kMembers)
            if (k == m) return true;
        return false;
    }
    json::Value* place(json::Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json::Value& slot = (*stack_.back())[key_];  // a repeated member: the last one counts
        slot = std::move(v);
        return &slot;
    }

    json::Value root_;
    std::vector<json::Value*> stack_;  // the open objects: the entry, then settings or stamp
    std::string key_;
    size_t skipDepth_ = 0;  // open containers whose content is not kept
};

// nlohmann's SAX interface over the whole file. Levels: 0 outside, 1 the top-level object,
// 2 the "photos" object (or another member's value), 3 and deeper inside an entry.
class FilmEditsReader {
public:
    using number_integer_t = json::Value::number_integer_t;
    using number_unsigned_t = json::Value::number_unsigned_t;
    using number_float_t = json::Value::number_float_t;
    using string_t = json::Value::string_t;
    using binary_t = json::Value::binary_t;

    bool null() { return scalar(json::Value(nullptr)); }
    bool boolean(bool v) { return scalar(json::Value(v)); }
    bool number_integer(number_integer_t v) { return scalar(json::Value(v)); }
    bool number_unsigned(number_unsigned_t v) { return scalar(json::Value(v)); }
    bool number_float(number_float_t v, const string_t&) { return scalar(json::Value(v)); }
    bool string(string_t& v) { return scalar(json::Value(std::move(v))); }
    bool binary(binary_t&) { return scalar(json::Value()); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        if (inEntry_) {
            entry_.key(k);
        } else if (depth_ == 1 && rootIsObject_) {
            topKey_ = std::move(k);
            if (topKey_ == "photos") {
                // A repeated member: the last one counts.
                photos_ = Member::other;
                doc_.photos.clear();
                badEntry_ = false;
            } else if (topKey_ == "version") {
                version_.reset();
            }
        } else if (inPhotos()) {
            entryKey_ = std::move(k);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { unreadable(); }

    // The document, or the error the whole file would give.
    FilmEditsDocument finish() {
        if (!rootIsObject_ || !version_ || photos_ != Member::object) unreadable();
        // A newer file is refused as such, whatever its entries look like.
        if (*version_ != 1) throw Error(kFilmEditsDomain, ErrorCode::filmEditsUnsupported, kUnsupportedFilmEditsText);
        if (badEntry_) unreadable();
        doc_.version = *version_;
        return std::move(doc_);
    }

private:
    enum class Member { missing, object, other };

    bool inPhotos() const { return depth_ == 2 && topKey_ == "photos" && photos_ == Member::object && rootIsObject_; }

    bool scalar(json::Value v) {
        if (inEntry_) {
            entry_.value(std::move(v));
        } else if (depth_ == 0) {
            rootIsObject_ = false;
        } else if (depth_ == 1 && rootIsObject_ && topKey_ == "version") {
            version_ = versionOf(v);
        } else if (inPhotos()) {
            fail();  // an entry that is not an object
        }
        return true;
    }

    bool open(bool object) {
        if (inEntry_) {
            entry_.start(object);
        } else if (depth_ == 0) {
            rootIsObject_ = object;
        } else if (depth_ == 1 && rootIsObject_ && topKey_ == "photos") {
            photos_ = object ? Member::object : Member::other;
        } else if (inPhotos()) {
            if (!object || badEntry_) {
                fail();
            } else {
                inEntry_ = true;
                entry_.reset();
                entry_.start(true);
            }
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (inEntry_ && entry_.end()) {
            inEntry_ = false;
            decodeEntry();
        }
        return true;
    }

    void decodeEntry() {
        const std::string where = json::path("photos", entryKey_);
        try {
            const json::Value& v = entry_.root();
            FilmEditsEntry entry;
            entry.settings = filmSettingsFromJson(json::requireMember(v, "settings", where), json::path(where, "settings"));
            entry.stamp = stampFromJson(json::requireMember(v, "stamp", where), json::path(where, "stamp"));
            doc_.photos.insert_or_assign(std::move(entryKey_), entry);
        } catch (const JsonError&) {
            fail();
        }
    }

    // One bad entry fails the whole file; the rest is only parsed, for its syntax and version.
    void fail() {
        badEntry_ = true;
        doc_.photos.clear();
    }

    static std::optional<int64_t> versionOf(const json::Value& v) {
        if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
        if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
            return static_cast<int64_t>(v.get<uint64_t>());
        return std::nullopt;
    }

    FilmEditsDocument doc_;
    size_t depth_ = 0;
    bool rootIsObject_ = false;
    std::string topKey_;
    Member photos_ = Member::missing;
    std::optional<int64_t> version_;
    bool badEntry_ = false;
    bool inEntry_ = false;
    std::string entryKey_;
    EntryValue entry_;
};

}  // namespace

std::string encodeFilmEdits(const FilmEditsDocument& doc) {
    std::string out;
    out.reserve(doc.photos.size() * 320 + 32);
    json::Writer w(out, kFileStyle);
    w.beginObject();
    w.key("photos");
    w.beginObject();
    for (const auto& [path, entry] : doc.photos) {
        w.key(path);
        w.beginObject();
        w.plainKey("settings");
        writeSettings(w, entry.settings);
        w.plainKey("stamp");
        writeStamp(w, entry.stamp);
        w.endObject();
    }
    w.endObject();
    w.key("version");
    w.integer(doc.version);
    w.endObject();
    return out;
}

FilmEditsDocument decodeFilmEdits(std::string_view bytes) {
    FilmEditsReader reader;
    try {
        if (!json::Value::sax_parse(bytes.begin(), bytes.end(), &reader)) unreadable();
    } catch (const std::bad_alloc&) {
        throw;  // no fault of the file
    } catch (const JsonError&) {
        unreadable();
    } catch (const Error&) {
        throw;
    } catch (const std::exception&) {
        unreadable();
    }
    return reader.finish();
}

}  // namespace kerravine
