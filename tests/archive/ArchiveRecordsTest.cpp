#include "archive/ArchiveRecords.h"

#include "archive/ArchiveTestSupport.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace kerravine {
namespace {

using test::ScopedTimeZone;

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

ArchiveItem item(const std::string& source, const std::string& destination, int64_t bytes) {
    return ArchiveItem{*FileUrl::fromPath(source), *FileUrl::fromPath(destination), kEmptyDigest, bytes};
}

TEST(ArchiveReport, EmptyReportKeepsItsArrays) {
    EXPECT_EQ(ArchiveReport{}.toJson(), R"({"copied":[],"duplicates":0,"failures":[]})");
}

TEST(ArchiveReport, GoldenEncoding) {
    ArchiveReport report;
    report.copied.push_back(item("/src/My Photos/caf\xC3\xA9.jpg", "/dst/K-1/2024/02/caf\xC3\xA9.jpg", 0));
    report.duplicates = 2;
    report.failures.push_back("/src/My Photos/bad \xC3\xA9.jpg: No such file or directory");
    report.failures.push_back("/src/\"q\"\n.jpg: x");
    report.logURL = *FileUrl::fromPath("/dst/K-1/Kerravine-report.json");
    const std::string expected =
        R"({"copied":[{"bytes":0,"destination":"file:\/\/\/dst\/K-1\/2024\/02\/caf%C3%A9.jpg","digest":")" + kEmptyDigest +
        R"(","source":"file:\/\/\/src\/My%20Photos\/caf%C3%A9.jpg"}],"duplicates":2,"failures":["\/src\/My Photos\/bad )"
        "\xC3\xA9"
        R"(.jpg: No such file or directory","\/src\/\"q\"\n.jpg: x"],"logURL":"file:\/\/\/dst\/K-1\/Kerravine-report.json"})";
    EXPECT_EQ(report.toJson(), expected);
    EXPECT_EQ(ArchiveReport::fromJson(expected), report);
}

TEST(ArchiveReport, BytesThatAreNotUtf8DoNotSinkTheReport) {
    ArchiveReport report;
    report.failures.push_back("/src/\xFF.jpg: Input/output error");
    EXPECT_EQ(report.toJson(), "{\"copied\":[],\"duplicates\":0,\"failures\":[\"\\/src\\/\xEF\xBF\xBD.jpg: Input\\/output error\"]}");
}

TEST(ArchiveReport, ReaderIsTolerantButTyped) {
    const ArchiveReport r = ArchiveReport::fromJson(R"({"copied":[],"duplicates":3,"failures":["a"],"extra":{"x":1}})");
    EXPECT_EQ(r.duplicates, 3);
    EXPECT_FALSE(r.logURL.has_value());
    const char* broken[] = {
        R"({"copied":[],"failures":[]})",
        R"({"copied":[],"duplicates":true,"failures":[]})",
        R"({"copied":[{"source":"file:///a","destination":"file:///b","digest":"d","bytes":"1"}],"duplicates":0,"failures":[]})",
        R"({"copied":[{"source":"/a","destination":"file:///b","digest":"d","bytes":1}],"duplicates":0,"failures":[]})",
        R"({"copied":{},"duplicates":0,"failures":[]})",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_ANY_THROW(ArchiveReport::fromJson(text));
    }
}

TEST(ArchiveLayout, RootNameIsDatedAndUnique) {
    ScopedTimeZone tz("UTC0");
    const QString name = archive::rootName(1706752800, archive::newUuid());
    EXPECT_EQ(name.size(), 36);
    EXPECT_TRUE(std::regex_match(name.toStdString(), std::regex(R"(^Kerravine-2024-02-01-020000-[0-9A-F]{8}$)")))
        << name.toStdString();
    EXPECT_NE(archive::newUuid(), archive::newUuid());
}

TEST(ArchiveLayout, MonthFolderFollowsTheCurrentTimeZone) {
    const double instant = test::date2001(1706752800);  // 2024-02-01T02:00:00Z
    {
        ScopedTimeZone tz("UTC0");
        EXPECT_EQ(archive::monthFolder(instant), "2024/02");
    }
    {
        ScopedTimeZone tz("EST+5");
        EXPECT_EQ(archive::monthFolder(instant), "2024/01");
    }
    EXPECT_EQ(archive::monthFolder(std::nullopt), "Unknown Date");
    EXPECT_EQ(archive::monthFolder(std::numeric_limits<double>::quiet_NaN()), "Unknown Date");
}

TEST(ArchiveLayout, NumberedNames) {
    struct Case {
        const char* name;
        int counter;
        const char* expected;
    };
    const Case cases[] = {{"IMG_0001.JPG", 2, "IMG_0001-2.JPG"}, {"a-2.jpg", 2, "a-2-2.jpg"}, {"a.b.jpg", 3, "a.b-3.jpg"},
                          {"IMG", 2, "IMG-2"},                   {".jpg", 2, ".jpg-2"},        {"a.", 2, "a-2"}};
    for (const Case& c : cases) EXPECT_EQ(archive::numberedName(c.name, c.counter), c.expected) << c.name;
}

TEST(ArchiveLayout, CollisionKeyFoldsCaseAndNormalization) {
    EXPECT_EQ(archive::collisionKey("/r/2024/02/A.JPG"), archive::collisionKey("/r/2024/02/a.jpg"));
    EXPECT_EQ(archive::collisionKey(QString::fromUtf8("/r/caf\xC3\xA9.jpg")),
              archive::collisionKey(QString::fromUtf8("/r/cafe\xCC\x81.jpg")));
    EXPECT_NE(archive::collisionKey("/r/2024/02/a.jpg"), archive::collisionKey("/r/2024/03/a.jpg"));
}

}  // namespace
}  // namespace kerravine
