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

FingerprintStamp stampFromJson(const json::Value& v, std::string_view where) {
    json::requireObject(v, where);
    FingerprintStamp s;
    s.size = json::requireInt64(v, "size", where);
    s.modified = json::optionalDate(v, "modified", where);
    s.created = json::optionalDate(v, "created", where);
    return s;
}

}  // namespace kerravine
