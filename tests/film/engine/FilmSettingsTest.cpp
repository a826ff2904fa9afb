#include "film/engine/FilmSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kerravine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FilmSettingsTest, RawValuesAreExactAndInDeclarationOrder) {
    std::vector<std::string> stocks, papers, formats;
    for (const auto& [e, raw] : kFilmStocks) stocks.emplace_back(raw);
    for (const auto& [e, raw] : kFilmPapers) papers.emplace_back(raw);
    for (const auto& [e, raw] : kFilmFormats) formats.emplace_back(raw);
    EXPECT_EQ(stocks, (std::vector<std::string>{"portra400", "color100", "color400", "mono400"}));
    EXPECT_EQ(papers, (std::vector<std::string>{"glossy", "soft"}));
    EXPECT_EQ(formats, (std::vector<std::string>{"mm35", "mediumFormat"}));
    EXPECT_EQ(kFilmStocks[3].first, FilmStock::mono400);
    for (const auto& [e, raw] : kFilmStocks) EXPECT_EQ(rawValue(e), raw);
}

TEST(FilmSettingsTest, FromRawMatchesCaseSensitively) {
    EXPECT_EQ(filmStockFromRaw("mono400"), FilmStock::mono400);
    EXPECT_EQ(filmStockFromRaw("Portra400"), std::nullopt);
    EXPECT_EQ(filmStockFromRaw(""), std::nullopt);
    EXPECT_EQ(filmFormatFromRaw("35mm"), std::nullopt);
    EXPECT_EQ(filmFormatFromRaw("mediumFormat"), FilmFormat::mediumFormat);
    EXPECT_EQ(filmPaperFromRaw("soft"), FilmPaper::soft);
    EXPECT_EQ(filmPaperFromRaw("soft "), std::nullopt);
}

TEST(FilmSettingsTest, NewValueHoldsEditorDefaults) {
    const FilmSettings s;
    EXPECT_EQ(s.stock, FilmStock::portra400);
    EXPECT_EQ(s.paper, FilmPaper::glossy);
    EXPECT_EQ(s.format, FilmFormat::mm35);
    EXPECT_EQ(s.exposure, 0);
    EXPECT_EQ(s.printExposure, 0);
    EXPECT_EQ(s.grain, 0.35);
    EXPECT_EQ(s.halation, 0.2);
    EXPECT_EQ(s.colorSeparation, 0.25);
}

TEST(FilmSettingsTest, ValidatedReplacesNonFiniteThenClamps) {
    struct Case {
        const char* name;
        double FilmSettings::*field;
        double in;
        double out;
    };
    const Case cases[] = {
        {"exposure above", &FilmSettings::exposure, 7.5, 5},
        {"exposure NaN", &FilmSettings::exposure, kNaN, 0},
        {"exposure -inf", &FilmSettings::exposure, -kInf, 0},
        {"exposure inside", &FilmSettings::exposure, -4.25, -4.25},
        {"print below", &FilmSettings::printExposure, -9, -5},
        {"print +inf", &FilmSettings::printExposure, kInf, 0},
        {"grain below", &FilmSettings::grain, -0.5, 0},
        {"grain NaN", &FilmSettings::grain, kNaN, 0.35},
        {"grain +inf", &FilmSettings::grain, kInf, 0.35},
        {"halation above", &FilmSettings::halation, 2, 1},
        {"halation -inf", &FilmSettings::halation, -kInf, 0.2},
        {"separation NaN", &FilmSettings::colorSeparation, kNaN, 0.25},
        {"separation above", &FilmSettings::colorSeparation, 1.0000001, 1},
        {"separation edge", &FilmSettings::colorSeparation, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilmSettings s;
        s.stock = FilmStock::mono400;
        s.format = FilmFormat::mediumFormat;
        s.*c.field = c.in;
        const FilmSettings v = s.validated();
        EXPECT_EQ(v.*c.field, c.out);
        EXPECT_EQ(v.stock, FilmStock::mono400);
        EXPECT_EQ(v.format, FilmFormat::mediumFormat);
    }
}

TEST(FilmSettingsTest, EqualityFollowsIeee) {
    FilmSettings a;
    a.exposure = kNaN;
    EXPECT_FALSE(a == a);
    FilmSettings b, c;
    b.printExposure = 0.0;
    c.printExposure = -0.0;
    EXPECT_TRUE(b == c);
    c.paper = FilmPaper::soft;
    EXPECT_FALSE(b == c);
}

TEST(FilmSettingsTest, EncodesAllEightKeys) {
    FilmSettings s;
    s.stock = FilmStock::color400;
    s.exposure = -1.5;
    // The JSON layer writes object keys sorted; their order carries no meaning.
    const std::string text = json::dump(toJson(s));
    EXPECT_EQ(text,
              R"({"colorSeparation":0.25,"exposure":-1.5,"format":"mm35","grain":0.35,"halation":0.2,)"
              R"("paper":"glossy","printExposure":0.0,"stock":"color400"})");
}

TEST(FilmSettingsTest, EncodingRefusesNonFiniteNumbers) {
    for (double bad : {kNaN, kInf, -kInf}) {
        FilmSettings s;
        s.grain = bad;
        EXPECT_THROW(toJson(s), JsonError);
    }
}

TEST(FilmSettingsTest, RoundTripGivesEqualValue) {
    FilmSettings s;
    s.stock = FilmStock::mono400;
    s.paper = FilmPaper::soft;
    s.format = FilmFormat::mediumFormat;
    s.exposure = 0.1;
    s.printExposure = -4.999999999999;
    s.grain = 1e-300;
    s.halation = 1;
    s.colorSeparation = 0.123456789012345678;
    const FilmSettings back = filmSettingsFromJson(json::parse(json::dump(toJson(s))), "s");
    EXPECT_EQ(back, s);
}

TEST(FilmSettingsTest, DecodeFillsMissingAndNullKeysWithDecodingDefaults) {
    const FilmSettings empty = filmSettingsFromJson(json::parse("{}"), "s");
    EXPECT_EQ(empty.stock, FilmStock::color100);
    EXPECT_EQ(empty.paper, FilmPaper::glossy);
    EXPECT_EQ(empty.format, FilmFormat::mm35);
    EXPECT_EQ(empty.exposure, 0);
    EXPECT_EQ(empty.printExposure, 0);
    EXPECT_EQ(empty.grain, 0.35);
    EXPECT_EQ(empty.halation, 0.2);
    EXPECT_EQ(empty.colorSeparation, 0);

    FilmSettings expected = empty;
    expected.grain = 0.5;
    EXPECT_EQ(filmSettingsFromJson(json::parse(R"({"stock":null,"grain":0.5,"extra":[1,"x"]})"), "s"), expected);
    // An integer is a number too.
    EXPECT_EQ(filmSettingsFromJson(json::parse(R"({"exposure":2})"), "s").exposure, 2);
}

TEST(FilmSettingsTest, DecodeRefusesWrongTypesAndUnknownCases) {
    const char* bad[] = {
        R"({"grain":true})",          R"({"exposure":"1"})",  R"({"stock":"Portra400"})",
        R"({"format":"35mm"})",       R"({"paper":3})",       R"({"halation":[0.2]})",
        R"({"colorSeparation":{}})",  R"([])",                R"("portra400")",
        R"(null)",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(filmSettingsFromJson(json::parse(text), "s"), JsonError);
    }
}

}  // namespace
}  // namespace kerravine
