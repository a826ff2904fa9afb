#include "platform/Errors.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

using namespace kerravine;

TEST(FileUrl, RoundTripsAwkwardPaths) {
    const char* cases[] = {
        "/photos/a b.jpg",  "/photos/100%.jpg",          "/photos/#1?.jpg",  "/photos/[x].jpg",
        "/photos/caf\xC3\xA9.jpg" /* NFC */, "/photos/cafe\xCC\x81.jpg" /* NFD */, "/photos/\xF0\x9F\x93\xB7.jpg",
        "/",
    };
    for (const char* path : cases) {
        SCOPED_TRACE(path);
        auto url = FileUrl::fromPath(std::string_view(path));
        ASSERT_TRUE(url);
        const std::string text = url->toUrlString();
        EXPECT_EQ(text.find(' '), std::string::npos);
        EXPECT_EQ(FileUrl::fromUrlString(text), *url);
        EXPECT_EQ(url->pathUtf8(), path);
    }
}

TEST(FileUrl, EncodesSpaceAsPercent20AndKeepsSlashes) {
    EXPECT_EQ(FileUrl::fromPath(std::string_view("/a b/c~d_e.f-g"))->toUrlString(), "file:///a%20b/c~d_e.f-g");
}

TEST(FileUrl, NfcAndNfdAreDifferentFiles) {
    auto nfc = FileUrl::fromPath(std::string_view("/caf\xC3\xA9"));
    auto nfd = FileUrl::fromPath(std::string_view("/cafe\xCC\x81"));
    EXPECT_NE(*nfc, *nfd);
}

TEST(FileUrl, RejectsBadUrlStrings) {
    const char* cases[] = {"file:///a%00b",  "http:///a",   "file://host/a", "file://relative",
                           "file:///a%2Fb",  "file:///a?x", "file:///a#f",   "file:///a%zz",
                           "file:///a%C3",   "file:///a%",  "",              "/plain/path"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(FileUrl::fromUrlString(text), Error);
    }
    EXPECT_NO_THROW(FileUrl::fromUrlString("file://localhost/a"));
}

TEST(FileUrl, RefusesRelativeAndInvalidUtf8Paths) {
    EXPECT_FALSE(FileUrl::fromPath(std::string_view("relative/a.jpg")));
    EXPECT_FALSE(FileUrl::fromPath(std::string_view("")));
    EXPECT_FALSE(FileUrl::fromPath(std::string_view("/bad\xFF.jpg")));
    EXPECT_FALSE(FileUrl::fromPath(std::string_view("/over\xC0\xAF""long")));
}

TEST(FileUrl, ContainmentIsByComponents) {
    auto folder = *FileUrl::fromPath(std::string_view("/Photos/Trip"));
    EXPECT_TRUE(folder.containsFile(*FileUrl::fromPath(std::string_view("/Photos/Trip/a.jpg"))));
    EXPECT_TRUE(folder.containsFile(*FileUrl::fromPath(std::string_view("/Photos/Trip/day1/b.jpg"))));
    EXPECT_TRUE(folder.containsFile(*FileUrl::fromPath(std::string_view("/Photos/./Trip/x/../c.jpg"))));
    EXPECT_FALSE(folder.containsFile(*FileUrl::fromPath(std::string_view("/Photos/Trip 2/c.jpg"))));
    EXPECT_FALSE(folder.containsFile(*FileUrl::fromPath(std::string_view("/Photos/Trip"))));
    EXPECT_FALSE(folder.containsFile(*FileUrl::fromPath(std::string_view("/Photos/Trip/"))));
}

TEST(FileUrl, NameParts) {
    auto url = *FileUrl::fromPath(std::string_view("/a/b/IMG_1.JPG"));
    EXPECT_EQ(url.fileName(), QStringLiteral("IMG_1.JPG"));
    EXPECT_EQ(url.stem(), QStringLiteral("IMG_1"));
    EXPECT_EQ(url.extensionLower(), QStringLiteral("jpg"));
    EXPECT_EQ(url.parent().path(), QStringLiteral("/a/b"));
    EXPECT_EQ(FileUrl::fromPath(std::string_view("/a/.hidden"))->extension(), QString());
}
