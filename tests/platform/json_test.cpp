/*
 * Checks the strict JSON reader, the typed field reader built on it and the JSON writers, by
 * feeding short literal documents and comparing values or exact error texts. Refusals come back as
 * error results, so the tests assert is_error() before they look at the text. The excerpt-free
 * reader gets the same inputs as the ordinary one, and both must refuse them. The last test runs
 * the reader over an outside suite read from disk and counts the files it judged.
 */
#include "platform/json.h"
#include "support/golden.h"
#include "support/required_peers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dovoz;

namespace {

// All the opening brackets come first, then all the closing ones: a depth of 2 gives "[[]]", a
// depth of 0 an empty text.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

} // namespace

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
    // Keys count per object: the same "k" in two sibling objects is no repetition.
    EXPECT_TRUE(parse_json_strict(R"({"a":{"k":1},"b":{"k":1}})").is_ok());
}

TEST(StrictJson, refuses_malformed_documents)
{
    for (auto const* text : { "", "{", "{\"a\":1} x", "[1,]", "{\"a\":\"\xff\"}", "nul", "{'a':1}", "// c\n1" })
        EXPECT_TRUE(parse_json_strict(text).is_error()) << text;
}

TEST(StrictJson, reads_the_whole_text_so_a_nul_byte_ends_nothing)
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL. As plain C strings these would end there, and
    // "123" or "[1]" would be accepted.
    for (auto const& text : { "123\0"s, "[1]\0[2]"s, "\0"s, "{\"a\":1}\0 trailing"s, "[\"a\0b\"]"s }) {
        auto parsed = parse_json_strict(text);
        ASSERT_TRUE(parsed.is_error()) << text.size();
        EXPECT_NE(parsed.error_text().find("NUL"), std::string::npos) << parsed.error_text();
    }
    // Escaped, a NUL is an ordinary character of a string.
    EXPECT_EQ(parse_json_strict(R"(["a\u0000b"])").value()[0].get<std::string>(), "a\0b"s);
}

TEST(StrictJson, refuses_nesting_past_the_limit_at_any_depth_of_input)
{
    EXPECT_TRUE(parse_json_strict(nested_arrays(json_nesting_limit)).is_ok());
    std::string objects;
    // Each round opens one more object. The innermost value 1 is a scalar and adds no level, so
    // the text sits exactly at the limit.
    for (std::size_t level = 0; level < json_nesting_limit; ++level)
        objects += "{\"k\":";
    objects += "1" + std::string(json_nesting_limit, '}');
    EXPECT_TRUE(parse_json_strict(objects).is_ok());

    // Past the limit the reader stops at once, however deep the rest goes.
    for (auto const& text : { nested_arrays(json_nesting_limit + 1), "[{\"a\":" + nested_arrays(json_nesting_limit),
             std::string(1'000'000, '['), "{\"k\":" + objects + "}" }) {
        // Arrays and objects share one count: the second text has two outer levels plus a full
        // limit of arrays, two too many. It and the million open brackets also lack closing
        // brackets, so the exact text below shows that the depth is reported and not the early
        // end.
        auto parsed = parse_json_strict(text);
        ASSERT_TRUE(parsed.is_error());
        EXPECT_EQ(parsed.error_text(), "nesting deeper than " + std::to_string(json_nesting_limit) + " levels");
    }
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
             { std::string("{\"a\":1}\0sk-secret", 17), "NUL byte at line 1, column 8" },
             { nested_arrays(json_nesting_limit + 1), "nesting deeper than 256 levels" },
         }) {
        auto parsed = parse_json_strict_without_excerpt(text);
        ASSERT_TRUE(parsed.is_error()) << text;
        EXPECT_EQ(parsed.error_text(), error) << text;
        EXPECT_TRUE(parse_json_strict(text).is_error()) << text;
    }
    // White space around the document is allowed, and an accepted text gives the same value as the
    // ordinary parser.
    EXPECT_EQ(parse_json_strict_without_excerpt(R"( {"a":[1]} )").value(), Json::parse(R"({"a":[1]})"));
}

TEST(StrictJson, integers_must_be_whole_and_in_range)
{
    struct Case {
        char const* text;
        bool ok;
    };
    // The spelling decides, not the value: 42.0 and 4.2e1 both equal 42 and are still refused.
    // 4294967295 is the largest 32-bit unsigned value, so the next number up is out of range.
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
        // Every text here is valid JSON, so the parse succeeds and a refusal can only come from
        // the typed read.
        auto json = parse_json_strict(text).release_value();
        auto reader = ObjectReader::create(json).release_value();
        EXPECT_EQ(reader.required_integer<std::uint32_t>("n").is_ok(), ok) << text;
    }
}

TEST(StrictJson, optional_fields_take_null_or_absence_but_not_another_type)
{
    // Three states of a field: "a" is null, "b" is absent and "c" has the wrong type.
    auto json = parse_json_strict(R"({"a":null,"c":5})").release_value();
    auto reader = ObjectReader::create(json).release_value();
    EXPECT_FALSE(reader.optional_string("a").value().has_value());
    EXPECT_FALSE(reader.optional_string("b").value().has_value());
    auto wrong = reader.optional_string("c");
    ASSERT_TRUE(wrong.is_error());
    EXPECT_EQ(wrong.error_text(), "field `c`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(reader.required_string("b").error_text(), "missing field `b`");
    // For a required field, null is as much an error as absence.
    EXPECT_TRUE(reader.required_string("a").is_error());
}

TEST(JsonWriters, floats_keep_a_fraction_and_round_trip)
{
    OrderedJson value = OrderedJson::object();
    value["z"] = 100.0;
    value["a"] = 0.0;
    value["m"] = 91.95;
    // The sum is not the double nearest to 0.3, so it takes 17 significant digits to read back as
    // the same value.
    value["t"] = 0.1 + 0.2;
    EXPECT_EQ(to_compact_json(value), R"({"z":100.0,"a":0.0,"m":91.95,"t":0.30000000000000004})");
}

TEST(JsonWriters, records_keep_declared_order_and_generic_values_sort_bytewise)
{
    // Byte order puts "Z" (0x5A) before "z" (0x7A), and the two-byte é, which starts with 0xC3,
    // after all ASCII keys.
    auto generic = parse_json_strict(R"({"b":1,"a":{"z":1,"Z":2},"\u00e9":0})").release_value();
    OrderedJson record = OrderedJson::object();
    record["second"] = 2;
    // The converted value keeps its sorted keys inside a record that keeps "second" ahead of
    // "first".
    record["first"] = to_ordered(generic);
    EXPECT_EQ(to_compact_json(record), "{\"second\":2,\"first\":{\"a\":{\"Z\":2,\"z\":1},\"b\":1,\"\xc3\xa9\":0}}");
    EXPECT_EQ(to_pretty_json(OrderedJson { { "k", 1 } }), "{\n  \"k\": 1\n}");
}

// The public JSONTestSuite, read in place: every y_ file is accepted and
// every n_ file refused; i_ files are the reader's choice. Two y_ files
// repeat a key, which this reader refuses on purpose.
TEST(StrictJson, agrees_with_the_public_parsing_suite)
{
    auto suite = dovoz::testing::peer_suite_path("json/test_parsing");
    if (!suite)
        DOVOZ_MISSING_PUBLIC_SUITE("shared/peers/json/test_parsing is not beside the project or a folder above it; "
                                   "the public JSON suite is not checked");
    std::vector<std::string> const repeated_keys { "y_object_duplicated_key.json", "y_object_duplicated_key_and_value.json" };
    std::size_t checked = 0;
    for (auto const& name : dovoz::testing::names_in(*suite)) {
        auto text = dovoz::testing::read_text(*suite / name);
        auto parsed = parse_json_strict(text);
        // This comes before the prefix checks, because both names also start with y_ and would
        // otherwise be expected to parse.
        if (std::find(repeated_keys.begin(), repeated_keys.end(), name) != repeated_keys.end()) {
            ASSERT_TRUE(parsed.is_error()) << name;
            EXPECT_TRUE(parsed.error_text().starts_with(duplicate_field_error_prefix)) << name;
        } else if (name.starts_with("y_")) {
            EXPECT_TRUE(parsed.is_ok()) << name << ": " << parsed.error_text();
        } else if (name.starts_with("n_")) {
            EXPECT_TRUE(parsed.is_error()) << name;
        } else {
            // Files with neither prefix are skipped before the count, so they do not help to reach
            // the minimum below.
            continue;
        }
        ++checked;
    }
    // Without a minimum, an empty or half-copied folder would pass with nothing checked.
    EXPECT_GT(checked, 250u);
}
