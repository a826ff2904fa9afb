// Review decisions and marks, with their JSON forms.
//
// A mark is a decision plus the stamp of the file when it was set; it counts only while
// the file's current stamp matches (FingerprintStamp::matches).
#pragma once

#include "platform/FingerprintStamp.h"
#include "platform/Json.h"

#include <QHash>
#include <QString>

#include <optional>
#include <string_view>

namespace kerravine {

enum class ReviewDecision { keep, cleanup };

// Stored forms "Keep" and "For Cleanup"; shown forms "Import" and "Skip".
const char* storedName(ReviewDecision d);
QString shownName(std::optional<ReviewDecision> d);  // "Import", "Skip" or "Unmarked"
std::optional<ReviewDecision> decisionFromStored(std::string_view text);

struct ReviewMark {
    ReviewDecision decision = ReviewDecision::keep;
    FingerprintStamp stamp;
    friend bool operator==(const ReviewMark&, const ReviewMark&) = default;
};

// Marks keyed by the photo's path (FileUrl::path()), byte-exact.
using ReviewMarks = QHash<QString, ReviewMark>;

FingerprintStamp stampFromJson(const json::Value& v, std::string_view where);

}  // namespace kerravine
