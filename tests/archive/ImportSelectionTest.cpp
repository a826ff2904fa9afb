#include "archive/ImportSelection.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kerravine {
namespace {

Photo photoAt(const std::string& path) { return Photo{*FileUrl::fromPath(path), 10, 4, 3, std::nullopt}; }

const FingerprintStamp kMarked{100, 5000.0, std::nullopt};
const FingerprintStamp kEdited{120, 6000.0, std::nullopt};

struct Mark {
    std::string path;
    ReviewDecision decision;
};

struct Row {
    const char* name;
    std::vector<std::string> photos;
    std::vector<Mark> marks;                                   // all stamped kMarked
    std::map<std::string, FingerprintStamp> current;           // current stamps known
    std::vector<std::string> expected;
};

TEST(ImportSelection, KeepsEveryPhotoNotSkippedInInputOrder) {
    const std::string nfc = "/p/caf\xC3\xA9.jpg";    // é precomposed
    const std::string nfd = "/p/cafe\xCC\x81.jpg";   // e + combining acute
    const std::vector<Row> rows = {
        {"no photos", {}, {{"/p/a.jpg", ReviewDecision::cleanup}}, {}, {}},
        {"no marks", {"/p/b.jpg", "/p/a.jpg"}, {}, {}, {"/p/b.jpg", "/p/a.jpg"}},
        {"mixed, order kept",
         {"/p/c.jpg", "/p/a.jpg", "/p/b.jpg", "/p/d.jpg"},
         {{"/p/a.jpg", ReviewDecision::cleanup}, {"/p/b.jpg", ReviewDecision::keep}, {"/p/d.jpg", ReviewDecision::cleanup}},
         {{"/p/a.jpg", kMarked}, {"/p/b.jpg", kMarked}, {"/p/d.jpg", kMarked}},
         {"/p/c.jpg", "/p/b.jpg"}},
        {"repeats returned again", {"/p/a.jpg", "/p/a.jpg"}, {{"/p/x.jpg", ReviewDecision::cleanup}}, {}, {"/p/a.jpg", "/p/a.jpg"}},
        {"key differing in case is no mark", {"/p/A.jpg"}, {{"/p/a.jpg", ReviewDecision::cleanup}}, {}, {"/p/A.jpg"}},
        {"NFC and NFD keys distinct", {nfc, nfd}, {{nfd, ReviewDecision::cleanup}}, {}, {nfc}},
        {"stale skip copies the changed file",
         {"/p/a.jpg", "/p/b.jpg"},
         {{"/p/a.jpg", ReviewDecision::cleanup}, {"/p/b.jpg", ReviewDecision::cleanup}},
         {{"/p/a.jpg", kEdited}, {"/p/b.jpg", kMarked}},
         {"/p/a.jpg"}},
        {"no current stamp keeps the stored skip", {"/p/a.jpg"}, {{"/p/a.jpg", ReviewDecision::cleanup}}, {}, {}},
        {"birth time gained is no change",
         {"/p/a.jpg"},
         {{"/p/a.jpg", ReviewDecision::cleanup}},
         {{"/p/a.jpg", FingerprintStamp{100, 5000.0, 4000.0}}},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PhotoList photos;
        for (const auto& p : row.photos) photos.append(photoAt(p));
        ReviewMarks marks;
        for (const auto& m : row.marks) marks.insert(QString::fromStdString(m.path), ReviewMark{m.decision, kMarked});
        QHash<FileUrl, FingerprintStamp> current;
        for (const auto& [path, stamp] : row.current) current.insert(*FileUrl::fromPath(path), stamp);

        std::vector<std::string> got;
        for (const Photo& p : ImportSelection::eligible(photos, marks, current)) got.push_back(p.url.pathUtf8());
        EXPECT_EQ(got, row.expected);
    }
}

}  // namespace
}  // namespace kerravine
