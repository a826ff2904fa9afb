#include "ui/review/PhotoDetailsFormat.h"

#include "ViewerFixture.h"

#include <gtest/gtest.h>

namespace kerravine {
namespace {

TEST(PhotoDetailsFormat, ByteCountsInFileStyle) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "Zero KB"},           {1, "1 byte"},          {999, "999 bytes"},       {1000, "1 KB"},
        {1499, "1 KB"},           {999'499, "999 KB"},    {999'999, "1 MB"},        {12'345'678, "12.3 MB"},
        {12'000'000, "12 MB"},    {999'950'000, "1 GB"},  {1'234'567'890, "1.23 GB"}, {2'500'000'000'000, "2.5 TB"},
    };
    for (const Case& c : cases) EXPECT_EQ(format::byteCount(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(PhotoDetailsFormat, DimensionsHaveNoGrouping) {
    EXPECT_EQ(format::dimensions(6000, 4000), QStringLiteral("6000 × 4000"));
    EXPECT_EQ(format::dimensions(12000, 800), QStringLiteral("12000 × 800"));
}

TEST(PhotoDetailsFormat, FormatIsTheLastExtensionInCapitals) {
    struct Case {
        const char* name;
        const char* format;
    };
    const Case cases[] = {{"a.JPG", "JPG"}, {"a.jpg", "JPG"}, {"b.heic", "HEIC"}, {"c.tar.NEF", "NEF"},
                          {".jpg", ""},     {"noext", ""},    {"trailing.", ""}};
    for (const Case& c : cases) EXPECT_EQ(format::formatName(QString::fromUtf8(c.name)), QString::fromUtf8(c.format)) << c.name;
}

TEST(PhotoDetailsFormat, CaptureDateInLocalTime) {
    EXPECT_EQ(format::captureDate(std::nullopt), QStringLiteral("Unknown"));
    EXPECT_EQ(format::captureDate(test::referenceDate(2024, 1, 5, 15, 4)), QStringLiteral("Jan 5, 2024 at 3:04 PM"));
    EXPECT_EQ(format::captureDate(test::referenceDate(2023, 12, 31, 0, 9)), QStringLiteral("Dec 31, 2023 at 12:09 AM"));
}

}  // namespace
}  // namespace kerravine
