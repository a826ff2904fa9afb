#include "platform/Json.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kerravine;

TEST(Json, RefusesWrongNumbers) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"n": 12})", true},           {R"({"n": 12.5})", false},
        {R"({"n": "12"})", false},        {R"({"n": 9223372036854775807})", true},
        {R"({"n": 9223372036854775808})", false}, {R"({"n": 18446744073709551615})", false},
        {R"({"n": -9223372036854775808})", true}, {R"({"n": null})", false},
        {R"({})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = json::parse(c.text);
        if (c.ok) EXPECT_NO_THROW(json::requireInt64(v, "n", ""));
        else EXPECT_THROW(json::requireInt64(v, "n", ""), JsonError);
    }
}

TEST(Json, DatesAreBoundedAndNullIsAbsent) {
    EXPECT_FALSE(json::optionalDate(json::parse(R"({"d": null})"), "d", ""));
    EXPECT_FALSE(json::optionalDate(json::parse(R"({})"), "d", ""));
    EXPECT_EQ(*json::optionalDate(json::parse(R"({"d": 3})"), "d", ""), 3.0);
    EXPECT_THROW(json::optionalDate(json::parse(R"({"d": 1e300})"), "d", ""), JsonError);
    EXPECT_THROW(json::optionalDate(json::parse(R"({"d": "3"})"), "d", ""), JsonError);
}

TEST(Json, ParseErrorsAreOurOwnText) {
    try {
        json::parse("{\"photos\": [");
        FAIL();
    } catch (const JsonError& e) {
        EXPECT_EQ(std::string(e.what()).find("json.exception"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("correct format"), std::string::npos);
    }
    EXPECT_THROW(json::parse("\"\xFF\""), JsonError);
}

TEST(Json, DumpRefusesNonFiniteAndBadUtf8) {
    json::Value v = json::Value::object();
    v["x"] = std::nan("");
    EXPECT_THROW(json::dump(v), JsonError);
    json::Value s = std::string("\xFF");
    EXPECT_THROW(json::dump(s), JsonError);
}

TEST(Json, DoublesRoundTripExactly) {
    for (double d : {0.1, 1.0 / 3.0, 787000000.123456789, -1e-300, 5e-324}) {
        json::Value v = json::Value::object();
        v["d"] = d;
        EXPECT_EQ(json::parse(json::dump(v))["d"].get<double>(), d);
    }
}
