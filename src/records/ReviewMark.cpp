#include "records/ReviewMark.h"

namespace kerravine {

const char* storedName(ReviewDecision d) {
    switch (d) {
    case ReviewDecision::keep:
        return "Keep";
    case ReviewDecision::cleanup:
        return "For Cleanup";
    }
    return "Keep";
}

QString shownName(std::optional<ReviewDecision> d) {
    if (!d) return QStringLiteral("Unmarked");
    switch (*d) {
    case ReviewDecision::keep:
        return QStringLiteral("Import");
    case ReviewDecision::cleanup:
        return QStringLiteral("Skip");
    }
    return QStringLiteral("Unmarked");
}

std::optional<ReviewDecision> decisionFromStored(std::string_view text) {
    if (text == "Keep") return ReviewDecision::keep;
    if (text == "For Cleanup") return ReviewDecision::cleanup;
    return std::nullopt;
}

json::Value toJson(const FingerprintStamp& s) {
    json::Value v = json::Value::object();
    v["size"] = s.size;
    if (s.modified) v["modified"] = *s.modified;
    if (s.created) v["created"] = *s.created;
    return v;
}

FingerprintStamp stampFromJson(const json::Value& v, std::string_view where) {
    json::requireObject(v, where);
    FingerprintStamp s;
    s.size = json::requireInt64(v, "size", where);
    s.modified = json::optionalDate(v, "modified", where);
    s.created = json::optionalDate(v, "created", where);
    return s;
}

json::Value toJson(const ReviewMark& m) {
    json::Value v = json::Value::object();
    v["decision"] = storedName(m.decision);
    v["stamp"] = toJson(m.stamp);
    return v;
}

ReviewMark markFromJson(const json::Value& v, std::string_view where) {
    json::requireObject(v, where);
    const std::string text = json::requireString(v, "decision", where);
    const auto decision = decisionFromStored(text);
    if (!decision) json::fail(json::path(where, "decision"), "is not “Keep” or “For Cleanup”");
    ReviewMark m;
    m.decision = *decision;
    m.stamp = stampFromJson(json::requireMember(v, "stamp", where), json::path(where, "stamp"));
    return m;
}

}  // namespace kerravine
