#include "platform/FileUrl.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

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

namespace {

std::string written(const json::Style& style, const std::function<void(json::Writer&)>& body) {
    std::string out;
    json::Writer w(out, style);
    body(w);
    return out;
}

// nlohmann's compact dump with invalid UTF-8 replaced, "/" escaped afterwards: the byte form
// the archive report always had.
std::string nlohmannForm(const std::string& s) {
    const std::string dumped = json::Value(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    for (char c : dumped) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

TEST(JsonWriter, TextMatchesTheReplacingEncoderByteForByte) {
    std::vector<std::string> cases = {
        "", "plain", "a/b//c", "\"q\" \\ \b\f\n\r\t\x01\x1f\x7f", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
        "\xFF", "\x80", "\xC0\xAF", "\xC1\xBF", "\xC2", "\xC2\x41", "\xE0\x80\x80", "\xE0\xA0", "\xE0\xA0\x80",
        "\xED\xA0\x80", "\xED\x9F\xBF", "\xEF\xBF", "\xF0\x8F\xBF\xBF", "\xF0\x90\x80", "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80", "a\xE2\x82/b", "\xE2\x82\xE2\x82\xAC", "x\xF0\x9F\x98"};
    // And many short random byte strings, weighted towards the bytes that matter.
    uint32_t seed = 12345;
    const unsigned char alphabet[] = {'a', '/', '"', '\\', 0x01, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0,
                                      0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    for (int n = 0; n < 4000; ++n) {
        std::string s;
        for (int k = 0; k < n % 7 + 1; ++k) {
            seed = seed * 1664525u + 1013904223u;
            s += static_cast<char>(alphabet[(seed >> 16) % sizeof alphabet]);
        }
        cases.push_back(s);
    }
    const json::Style style{.escapeSlash = true, .replaceInvalidUtf8 = true};
    for (const std::string& s : cases)
        ASSERT_EQ(written(style, [&](json::Writer& w) { w.string(s); }), nlohmannForm(s)) << testing::PrintToString(s);
}

TEST(JsonWriter, StylesOfTheStoredFiles) {
    const auto doc = [](json::Writer& w) {
        w.beginObject();
        w.member("a/b", "x/\n\x01");
        w.key("list");
        w.beginArray();
        w.integer(-3);
        w.number(1.0);
        w.number(0.1 + 0.2);
        w.beginObject();
        w.endObject();
        w.endArray();
        w.key("z");
        w.beginArray();
        w.endArray();
        w.endObject();
    };
    struct Case {
        const char* name;
        json::Style style;
        std::string expected;
    } cases[] = {
        {"compact", {}, R"({"a/b":"x/\n\u0001","list":[-3,1,0.30000000000000004,{}],"z":[]})"},
        {"escaped slash", {.escapeSlash = true}, R"({"a\/b":"x\/\n\u0001","list":[-3,1,0.30000000000000004,{}],"z":[]})"},
        {"long escapes", {.shortEscapes = false}, R"({"a/b":"x/\u000a\u0001","list":[-3,1,0.30000000000000004,{}],"z":[]})"},
        {"pretty", {.pretty = true},
         "{\n  \"a/b\": \"x/\\n\\u0001\",\n  \"list\": [\n    -3,\n    1,\n    0.30000000000000004,\n    {\n    }\n  ],\n"
         "  \"z\": [\n  ]\n}"},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.style, doc), c.expected) << c.name;
}

TEST(JsonWriter, NumbersAreShortestWholeWithoutFractionAndFinite) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0, "0"}, {-0.0, "-0"}, {2, "2"}, {-1.25, "-1.25"}, {1e-7, "1e-07"}, {1e21, "1e+21"},
                 {787654321.123456789, "787654321.1234568"}, {5e-324, "5e-324"}};
    for (const Case& c : cases) {
        const std::string text = written({}, [&](json::Writer& w) { w.number(c.value); });
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(json::parse(text).get<double>(), c.value) << text;
    }
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_THROW(written({}, [&](json::Writer& w) { w.number(bad); }), JsonError);
    EXPECT_EQ(written({}, [](json::Writer& w) { w.integer(INT64_MIN); }), "-9223372036854775808");
}

TEST(JsonWriter, DocumentValuesWriteAsTheLibraryDumpsThem) {
    const json::Value v = json::parse(
        R"({"z":[1,-2,18446744073709551615,true,false,null,"t"],"a":{"nested":{"k":"v"},"e":[]},"m":{}})");
    EXPECT_EQ(written({}, [&](json::Writer& w) { w.value(v); }), v.dump());
}

TEST(Json, ErrorsAreCorruptFileErrors) {
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"parse", [] { json::parse("{"); }},
        {"getter", [] { json::requireInt64(json::parse(R"({"n":1.5})"), "n", ""); }},
        {"writer", [] { written({}, [](json::Writer& w) { w.number(std::nan("")); }); }},
        {"file address", [] { FileUrl::fromUrlString("http:///a"); }},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.name;
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), domain::kerravine) << c.name;
            EXPECT_EQ(e.code(), static_cast<int>(ErrorCode::corruptFile)) << c.name;
            EXPECT_EQ(errorDescription(e), e.what()) << c.name;
        }
    }
}
