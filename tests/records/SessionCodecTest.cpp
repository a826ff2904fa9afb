#include "records/LibrarySession.h"
#include "records/SessionReader.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kerravine;

static Photo photo(const char* path, std::optional<double> date = std::nullopt, int64_t bytes = 10) {
    return Photo{*FileUrl::fromPath(std::string_view(path)), bytes, 4000, 3000, date};
}

TEST(SessionCodec, RoundTripWithExactKeysAndEncodings) {
    LibrarySession s;
    s.photos = {photo("/Volumes/Card/a b.jpg", 787000000.123456789), photo("/p/caf\xC3\xA9.heic")};
    s.folders = {*FileUrl::fromPath(std::string_view("/Volumes/Card"))};
    ReviewMarks marks;
    marks.insert(QStringLiteral("/Volumes/Card/a b.jpg"),
                 ReviewMark{ReviewDecision::cleanup, FingerprintStamp{10, 1.5, std::nullopt}});
    s.reviewMarks = marks;
    const std::string text = encodeSession(s);
    const auto doc = json::parse(text);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(doc["photos"][0]["url"], "file:///Volumes/Card/a%20b.jpg");
    EXPECT_EQ(doc["photos"][0]["date"].get<double>(), 787000000.123456789);
    EXPECT_FALSE(doc["photos"][1].contains("date"));
    EXPECT_EQ(doc["photos"][1]["url"], "file:///p/caf%C3%A9.heic");
    EXPECT_EQ(doc["folders"][0], "file:///Volumes/Card");
    const auto& mark = doc["reviewMarks"]["/Volumes/Card/a b.jpg"];
    EXPECT_EQ(mark["decision"], "For Cleanup");
    EXPECT_EQ(mark["stamp"]["size"], 10);
    EXPECT_FALSE(mark["stamp"].contains("created"));
    std::vector<std::string> keys;
    for (auto it = doc["photos"][0].begin(); it != doc["photos"][0].end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"bytes", "date", "height", "url", "width"}));
    EXPECT_EQ(decodeSession(text), s);
}

TEST(SessionCodec, NoMarksWritesEmptyObjectAndMissingReadsAsNone) {
    LibrarySession s;
    const std::string text = encodeSession(s);
    EXPECT_EQ(text, R"({"photos":[],"folders":[],"reviewMarks":{}})");
    EXPECT_FALSE(decodeSession(R"({"photos":[],"folders":[]})").reviewMarks);
    EXPECT_FALSE(decodeSession(R"({"photos":[],"folders":[],"reviewMarks":null})").reviewMarks);
}

TEST(SessionCodec, NullDateAndUnknownKeysAreAccepted) {
    const auto s = decodeSession(
        R"({"extra":1,"photos":[{"url":"file:///a.jpg","bytes":1,"width":2,"height":3,"date":null,"x":[]}],"folders":[]})");
    ASSERT_EQ(s.photos.size(), 1);
    EXPECT_FALSE(s.photos[0].date);
}

TEST(SessionCodec, BadInputIsRefusedWithOurOwnText) {
    const char* cases[] = {
        "",
        "{\"photos\":[",
        "[]",
        R"({"folders":[]})",
        R"({"photos":{},"folders":[]})",
        R"({"photos":[{"url":"file:///a%00b.jpg","bytes":1,"width":1,"height":1}],"folders":[]})",
        R"({"photos":[{"url":"http:///a.jpg","bytes":1,"width":1,"height":1}],"folders":[]})",
        R"({"photos":[{"url":"file://a.jpg","bytes":1,"width":1,"height":1}],"folders":[]})",
        R"({"photos":[{"url":"file:///a.jpg","bytes":1.5,"width":1,"height":1}],"folders":[]})",
        R"({"photos":[{"url":"file:///a.jpg","bytes":18446744073709551615,"width":1,"height":1}],"folders":[]})",
        R"({"photos":[{"url":"file:///a.jpg","bytes":1,"width":"1","height":1}],"folders":[]})",
        R"({"photos":[{"url":"file:///a.jpg","bytes":1,"width":1}],"folders":[]})",
        R"({"photos":[{"url":"file:///a.jpg","bytes":1,"width":1,"height":1,"date":1e300}],"folders":[]})",
        R"({"photos":[],"folders":["file:///a%ff"]})",
        R"({"photos":[],"folders":[],"reviewMarks":{"/a":{"decision":"keep","stamp":{"size":1}}}})",
        R"({"photos":[],"folders":[],"reviewMarks":{"/a":{"decision":"Keep"}}})",
        R"({"photos":[],"folders":[],"reviewMarks":{"/a":{"stamp":{"size":1}}}})",
        R"({"photos":[],"folders":[],"reviewMarks":{"/a":{"decision":"Keep","stamp":{"size":12.5}}}})",
        R"({"photos":[],"folders":[],"reviewMarks":{"/a":{"decision":"Keep","stamp":{"size":"12"}}}})",
        R"({"photos":[],"folders":[],"reviewMarks":[]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        try {
            decodeSession(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            const std::string message = errorDescription(e);
            EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
            EXPECT_FALSE(message.empty());
        }
    }
}

TEST(Photo, EqualityTakesAllFieldsIdOnlyTheUrl) {
    Photo a = photo("/a.jpg", 1.0, 10);
    Photo b = photo("/a.jpg", 1.0, 11);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(qHash(a), qHash(photo("/a.jpg", 1.0, 10)));
    EXPECT_NE(photo("/a.jpg"), photo("/a.jpg", 0.0));
}

TEST(ReviewDecision, ShownAndStoredNames) {
    EXPECT_EQ(shownName(ReviewDecision::keep), QStringLiteral("Import"));
    EXPECT_EQ(shownName(ReviewDecision::cleanup), QStringLiteral("Skip"));
    EXPECT_EQ(shownName(std::nullopt), QStringLiteral("Unmarked"));
    EXPECT_FALSE(decisionFromStored("keep"));
}

TEST(SessionCodec, MarkKeysWithQuotesBackslashesAndControlsRoundTrip) {
    LibrarySession s;
    ReviewMarks marks;
    const QString key = QStringLiteral("/a \"quoted\" \\ back\tslash\u0001.jpg");
    marks.insert(key, ReviewMark{ReviewDecision::keep, FingerprintStamp{1, -0.5, 1e10}});
    s.reviewMarks = marks;
    const std::string text = encodeSession(s);
    EXPECT_NO_THROW(json::parse(text));
    EXPECT_EQ(decodeSession(text), s);
}

TEST(SessionCodec, ErrorsNameTheKeyAndUnknownNestingIsSkipped) {
    try {
        decodeSession(R"({"photos":[{"url":"file:///a","bytes":1,"width":1,"height":1},{"url":"file:///b","bytes":2.5}],"folders":[]})");
        FAIL();
    } catch (const JsonError& e) {
        EXPECT_NE(std::string(e.what()).find("photos[1].bytes"), std::string::npos) << e.what();
    }
    std::string deep = "{\"x\":";
    for (int i = 0; i < 10000; ++i) deep += "[{\"y\":";
    deep += "1";
    for (int i = 0; i < 10000; ++i) deep += "}]";
    deep += R"(,"photos":[],"folders":[],"reviewMarks":{}})";
    const auto s = decodeSession(deep);
    EXPECT_TRUE(s.reviewMarks.has_value());
    EXPECT_TRUE(s.reviewMarks->isEmpty());
}

// Whatever the app can save, it reads back: capture dates of any EXIF year and stamps with
// any time a file system can report, down to the 64-bit limits of seconds and nanoseconds.
TEST(SessionCodec, ExtremeDatesRoundTrip) {
    const double year1 = -63082281600.0;       // 0001-01-01 UTC
    const double year9999 = 252423993599.0;    // 9999-12-31 23:59:59 UTC
    const double values[] = {year1, year9999, 1e11, -1e11, -0.5, -1.0e-9,
                             dateFromUnix(std::numeric_limits<int64_t>::max(), 999'999'999),
                             dateFromUnix(std::numeric_limits<int64_t>::min(), 0),
                             dateFromUnix(-1, 999'999'999), dateFromUnix(0, 1)};
    for (double v : values) {
        SCOPED_TRACE(v);
        LibrarySession s;
        s.photos = {photo("/a.jpg", v)};
        ReviewMarks marks;
        marks.insert(QStringLiteral("/a.jpg"), ReviewMark{ReviewDecision::keep, FingerprintStamp{1, v, v}});
        s.reviewMarks = marks;
        EXPECT_EQ(decodeSession(encodeSession(s)), s);
    }
}

TEST(SessionCodec, DatesBeyondTheSharedRangeAreNeitherWrittenNorRead) {
    LibrarySession s;
    s.photos = {photo("/a.jpg", 1e20)};
    EXPECT_THROW(encodeSession(s), JsonError);
    EXPECT_THROW(decodeSession(R"({"photos":[{"url":"file:///a","bytes":1,"width":1,"height":1,"date":-2e19}],"folders":[]})"),
                 JsonError);
}

// A large damaged file fails on its shape before any parsing, and no message carries a whole
// token of it.
TEST(SessionCodec, DamagedShapesFailAtOnceWithShortMessages) {
    const std::string longText(std::size_t(2) << 20, 'a');
    const std::string longKey(10'000, 'k');
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"deep nesting", "{\"x\":" + std::string(100'001, '['), "nested deeper"},
        {"a huge text", "{\"photos\":[],\"folders\":[],\"x\":\"" + longText + "\"}", "text longer"},
        {"a huge key", "{\"photos\":[],\"folders\":[],\"" + longText + "\":1}", "text longer"},
        {"a long key of the wrong type", "{\"photos\":[{\"url\":\"file:///a\",\"bytes\":1,\"width\":1,\"height\":1}],\"folders\":[],"
                                         "\"reviewMarks\":{\"" + longKey + "\":[]}}", "expected type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decodeSession(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            const std::string message = errorDescription(e);
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_LT(message.size(), 400u) << message.substr(0, 200);
        }
    }
    // What a library really holds is far inside both limits: escaped quotes and backslashes
    // do not end a text early.
    EXPECT_EQ(decodeSession("{\"photos\":[],\"folders\":[\"file:///a\\\\\\\"b\"]}").folders.size(), 1);
}

TEST(SessionCodec, GoldenBytes) {
    // One mark: the marks are a hash, so the order of several is not fixed.
    LibrarySession s;
    s.photos = {photo("/a/x y.jpg", -1.5), photo("/b/caf\xC3\xA9.heic", std::nullopt, 1LL << 40)};
    s.folders = {*FileUrl::fromPath(std::string_view("/a")), *FileUrl::fromPath(std::string_view("/b"))};
    ReviewMarks marks;
    marks.insert(QString::fromUtf8("/a/\"q\" \\ \n\x01\x7f/\xC3\xA9.jpg"),
                 ReviewMark{ReviewDecision::keep, FingerprintStamp{7, 787000000.25, 1e10}});
    s.reviewMarks = marks;
    const std::string expected =
        R"({"photos":[{"url":"file:///a/x%20y.jpg","bytes":10,"width":4000,"height":3000,"date":-1.5},)"
        R"({"url":"file:///b/caf%C3%A9.heic","bytes":1099511627776,"width":4000,"height":3000}],)"
        R"("folders":["file:///a","file:///b"],"reviewMarks":{"/a/\"q\" \\ \u000a\u0001)"
        "\x7f/\xC3\xA9.jpg"
        R"(":{"decision":"Keep","stamp":{"size":7,"modified":787000000.25,"created":1e+10}}}})";
    EXPECT_EQ(encodeSession(s), expected);
}
