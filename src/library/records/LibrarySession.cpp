#include "library/records/LibrarySession.h"

#include "platform/Errors.h"

namespace kerravine {

json::Value toJson(const Photo& p) {
    json::Value v = json::Value::object();
    v["url"] = p.url.toUrlString();
    v["bytes"] = p.bytes;
    v["width"] = p.width;
    v["height"] = p.height;
    if (p.date) v["date"] = *p.date;
    return v;
}

static FileUrl urlFromJson(const json::Value& v, std::string_view where) {
    const std::string text = json::asString(v, where);
    try {
        return FileUrl::fromUrlString(text);
    } catch (const Error& e) {
        json::fail(where, "is not a file address");
    }
}

Photo photoFromJson(const json::Value& v, std::string_view where) {
    json::requireObject(v, where);
    Photo p;
    p.url = urlFromJson(json::requireMember(v, "url", where), json::path(where, "url"));
    p.bytes = json::requireInt64(v, "bytes", where);
    p.width = json::requireInt64(v, "width", where);
    p.height = json::requireInt64(v, "height", where);
    p.date = json::optionalDate(v, "date", where);
    return p;
}

std::string encodeSession(const LibrarySession& s) {
    json::Value root = json::Value::object();
    json::Value photos = json::Value::array();
    photos.get_ref<json::Value::array_t&>().reserve(static_cast<size_t>(s.photos.size()));
    for (const Photo& p : s.photos) photos.push_back(toJson(p));
    json::Value folders = json::Value::array();
    for (const FileUrl& f : s.folders) folders.push_back(f.toUrlString());
    json::Value marks = json::Value::object();
    if (s.reviewMarks) {
        for (auto it = s.reviewMarks->cbegin(); it != s.reviewMarks->cend(); ++it)
            marks[it.key().toStdString()] = toJson(it.value());
    }
    root["photos"] = std::move(photos);
    root["folders"] = std::move(folders);
    root["reviewMarks"] = std::move(marks);
    return json::dump(root);
}

LibrarySession decodeSession(std::string_view text) {
    const json::Value root = json::parse(text);
    json::requireObject(root, "");
    LibrarySession s;
    const json::Value& photos = json::requireArray(json::requireMember(root, "photos", ""), "photos");
    s.photos.reserve(static_cast<qsizetype>(photos.size()));
    for (size_t i = 0; i < photos.size(); ++i) s.photos.append(photoFromJson(photos[i], json::path("photos", i)));
    const json::Value& folders = json::requireArray(json::requireMember(root, "folders", ""), "folders");
    for (size_t i = 0; i < folders.size(); ++i) s.folders.append(urlFromJson(folders[i], json::path("folders", i)));
    if (const json::Value* marks = json::optionalMember(root, "reviewMarks")) {
        json::requireObject(*marks, "reviewMarks");
        ReviewMarks out;
        out.reserve(static_cast<qsizetype>(marks->size()));
        for (auto it = marks->begin(); it != marks->end(); ++it) {
            const std::string where = json::path("reviewMarks", it.key());
            out.insert(QString::fromStdString(it.key()), markFromJson(it.value(), where));
        }
        s.reviewMarks = std::move(out);
    }
    return s;
}

}  // namespace kerravine
