#include "platform/json.h"

#include <gtest/gtest.h>

using namespace dovoz;

TEST(StrictJson, refuses_duplicate_keys_in_any_spelling_and_depth)
{
    for (auto const* text : {
             R"({"a":1,"a":2})",
             R"({"is_attack":true,"is_\u0061ttack":false})",
             R"({"outer":[{"k":1,"k":1}]})",
         }) {
        auto parsed = parse_json_strict(text);
        ASSERT_TRUE(parsed.is_error()) << text;
        EXPECT_NE(parsed.error_text().find("duplicate field"), std::string::npos) << parsed.error_text();
    }
    EXPECT_TRUE(parse_json_strict(R"({"a":{"k":1},"b":{"k":1}})").is_ok());
}

TEST(StrictJson, refuses_malformed_documents)
{
    for (auto const* text : { "", "{", "{\"a\":1} x", "[1,]", "{\"a\":\"\xff\"}", "nul", "{'a':1}", "// c\n1" })
        EXPECT_TRUE(parse_json_strict(text).is_error()) << text;
}

TEST(StrictJson, the_quiet_reader_names_the_kind_and_place_but_no_byte_read)
{
    struct Case {
        std::string text;
        std::string error;
    };
    for (auto const& [text, error] : std::vector<Case> {
             { R"({"token":"sk-secret-12)", "unexpected end of input at byte 22" },
             { "", "unexpected end of input at byte 0" },
             { "{\"a\":1,\n \"b\": sk-secret}", "syntax error at line 2, column 7" },
             { R"({"a":1} sk-secret)", "syntax error at line 1, column 9" },
             { "{\"a\":\"sk-\xff-secret\"}", "syntax error at line 1, column 10" },
             { R"({"sk-secret":1,"sk-secret":2})", "duplicate key" },
         }) {
        auto parsed = parse_json_strict_without_excerpt(text);
        ASSERT_TRUE(parsed.is_error()) << text;
        EXPECT_EQ(parsed.error_text(), error) << text;
        EXPECT_TRUE(parse_json_strict(text).is_error()) << text;
    }
    EXPECT_EQ(parse_json_strict_without_excerpt(R"( {"a":[1]} )").value(), Json::parse(R"({"a":[1]})"));
}

TEST(StrictJson, integers_must_be_whole_and_in_range)
{
    struct Case {
        char const* text;
        bool ok;
    };
    for (auto const& [text, ok] : std::vector<Case> {
             { R"({"n":42})", true },
             { R"({"n":42.0})", false },
             { R"({"n":4.2e1})", false },
             { R"({"n":-1})", false },
             { R"({"n":4294967295})", true },
             { R"({"n":4294967296})", false },
             { R"({"n":"42"})", false },
             { R"({"n":null})", false },
         }) {
        auto json = parse_json_strict(text).release_value();
        auto reader = ObjectReader::create(json).release_value();
        EXPECT_EQ(reader.required_integer<std::uint32_t>("n").is_ok(), ok) << text;
    }
}

TEST(StrictJson, optional_fields_take_null_or_absence_but_not_another_type)
{
    auto json = parse_json_strict(R"({"a":null,"c":5})").release_value();
    auto reader = ObjectReader::create(json).release_value();
    EXPECT_FALSE(reader.optional_string("a").value().has_value());
    EXPECT_FALSE(reader.optional_string("b").value().has_value());
    auto wrong = reader.optional_string("c");
    ASSERT_TRUE(wrong.is_error());
    EXPECT_EQ(wrong.error_text(), "field `c`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(reader.required_string("b").error_text(), "missing field `b`");
    EXPECT_TRUE(reader.required_string("a").is_error());
}

TEST(JsonWriters, floats_keep_a_fraction_and_round_trip)
{
    OrderedJson value = OrderedJson::object();
    value["z"] = 100.0;
    value["a"] = 0.0;
    value["m"] = 91.95;
    value["t"] = 0.1 + 0.2;
    EXPECT_EQ(to_compact_json(value), R"({"z":100.0,"a":0.0,"m":91.95,"t":0.30000000000000004})");
}

TEST(JsonWriters, records_keep_declared_order_and_generic_values_sort_bytewise)
{
    auto generic = parse_json_strict(R"({"b":1,"a":{"z":1,"Z":2},"\u00e9":0})").release_value();
    OrderedJson record = OrderedJson::object();
    record["second"] = 2;
    record["first"] = to_ordered(generic);
    EXPECT_EQ(to_compact_json(record), "{\"second\":2,\"first\":{\"a\":{\"Z\":2,\"z\":1},\"b\":1,\"\xc3\xa9\":0}}");
    EXPECT_EQ(to_pretty_json(OrderedJson { { "k", 1 } }), "{\n  \"k\": 1\n}");
}
