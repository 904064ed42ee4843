#include "platform/record.h"

#include <gtest/gtest.h>

using namespace dovoz;

namespace {

enum class Colour {
    Red,
    Blue,
};

struct Inner {
    std::uint32_t count { 0 };
    bool operator==(Inner const&) const = default;
};

struct Outer {
    std::string name;
    Colour colour { Colour::Red };
    std::optional<Inner> inner;
    std::vector<Inner> items;
    std::map<std::string, std::int64_t> totals;
    std::string added_later { "start" };
    Json extra;
    bool operator==(Outer const&) const = default;
};

struct Secretive {
    std::string token;
    Inner inner;
};

} // namespace

namespace dovoz {

template<> struct EnumNames<Colour> {
    static constexpr std::string_view name = "Colour";
    static constexpr std::array values { std::pair { Colour::Red, std::string_view("red") },
        std::pair { Colour::Blue, std::string_view("blue") } };
};

DOVOZ_RECORD(Inner, field("count", &S::count));

DOVOZ_RECORD(Outer,
    field("name", &S::name),
    field("colour", &S::colour),
    field("inner", &S::inner),
    field("items", &S::items),
    field("totals", &S::totals),
    field("added_later", &S::added_later).optional(std::string("absent")),
    field("extra", &S::extra).optional());

DOVOZ_CONCEALED_RECORD(Secretive, field("token", &S::token), field("inner", &S::inner).optional());

} // namespace dovoz

TEST(Records, write_in_declared_order_and_read_back_the_same_record)
{
    Outer record { "n", Colour::Blue, Inner { 3 }, { Inner { 1 }, Inner { 2 } }, { { "b", -1 }, { "a", 9 } }, "later",
        Json { { "z", 1 }, { "a", nullptr } } };
    auto written = to_compact_json(write_record(record));
    EXPECT_EQ(written,
        R"({"name":"n","colour":"blue","inner":{"count":3},"items":[{"count":1},{"count":2}],)"
        R"("totals":{"a":9,"b":-1},"added_later":"later","extra":{"a":null,"z":1}})");
    for (auto rule : { ReadRule::Strict, ReadRule::Tolerant }) {
        auto read = read_record<Outer>(Json::parse(written), rule);
        ASSERT_TRUE(read) << read.error_text();
        EXPECT_EQ(read.value(), record);
    }
    Outer without_inner;
    EXPECT_NE(to_compact_json(write_record(without_inner)).find(R"(,"inner":null,)"), std::string::npos);
}

TEST(Records, strict_refuses_what_tolerant_passes_over_and_absence_takes_its_declared_value)
{
    auto base = Json::parse(R"({"name":"n","colour":"red","inner":null,"items":[],"totals":{}})");
    auto tolerant = read_record<Outer>(base, ReadRule::Tolerant);
    ASSERT_TRUE(tolerant) << tolerant.error_text();
    EXPECT_EQ(tolerant.value().added_later, "absent");
    EXPECT_TRUE(tolerant.value().extra.is_null());

    struct Case {
        char const* change; // merged into the base record
        char const* strict;
        char const* tolerant; // nullptr: reads
    };
    for (auto const& [change, strict, tolerant_error] : std::vector<Case> {
             { R"({"Name":"x"})", "unknown field `Name` in Outer (did you mean `name`?)", nullptr },
             { R"({"later_version_key":1})", "unknown field `later_version_key` in Outer", nullptr },
             { R"({"items":[{"count":1},{"cont":2}]})",
                 "field `items` in Outer: item 1: unknown field `cont` in Inner (did you mean `count`?)",
                 "field `items` in Outer: item 1: missing field `count` in Inner" },
             { R"({"colour":"green"})", "field `colour` in Outer: unknown variant `green`, expected one of `red`, `blue`",
                 "field `colour` in Outer: unknown variant `green`, expected one of `red`, `blue`" },
             { R"({"totals":{"a":1.5}})",
                 "field `totals` in Outer: entry `a`: invalid type: floating point `1.5`, expected an integer",
                 "field `totals` in Outer: entry `a`: invalid type: floating point `1.5`, expected an integer" },
             { R"({"name":null})", "field `name` in Outer: invalid type: null, expected a string",
                 "field `name` in Outer: invalid type: null, expected a string" },
             { R"({"added_later":null})", "field `added_later` in Outer: invalid type: null, expected a string",
                 "field `added_later` in Outer: invalid type: null, expected a string" },
         }) {
        auto value = base;
        value.update(Json::parse(change));
        auto strictly = read_record<Outer>(value, ReadRule::Strict);
        ASSERT_FALSE(strictly) << change;
        EXPECT_EQ(strictly.error_text(), strict);
        auto tolerantly = read_record<Outer>(value, ReadRule::Tolerant);
        if (tolerant_error) {
            ASSERT_FALSE(tolerantly) << change;
            EXPECT_EQ(tolerantly.error_text(), tolerant_error);
        } else {
            EXPECT_TRUE(tolerantly) << change << ": " << tolerantly.error_text();
        }
    }
    base.erase("items");
    EXPECT_EQ(read_record<Outer>(base, ReadRule::Tolerant).error_text(), "missing field `items` in Outer");
}

TEST(Records, a_concealing_record_never_quotes_a_value_in_its_errors)
{
    for (auto const* text : { R"("sk-secret-value")", R"({"token":918273645})", R"({"token":["sk-secret-value"]})" }) {
        auto read = read_record<Secretive>(Json::parse(text), ReadRule::Strict);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error_text().find("secret"), std::string::npos) << read.error_text();
        EXPECT_EQ(read.error_text().find("918273645"), std::string::npos) << read.error_text();
    }
    // A nested record of the right kind still says what is wrong inside it.
    EXPECT_EQ(read_record<Secretive>(Json::parse(R"({"token":"t","inner":{"cont":1}})"), ReadRule::Strict).error_text(),
        "field `inner` in Secretive: unknown field `cont` in Inner (did you mean `count`?)");
    EXPECT_EQ(read_record<Secretive>(Json::parse(R"({"token":"t","inner":"sk-secret"})"), ReadRule::Strict).error_text(),
        "field `inner` in Secretive: invalid type: a string, expected a map");
}

TEST(Records, the_contract_describes_fields_with_their_nested_records_and_enums_once)
{
    TypeCatalogue catalogue;
    EXPECT_EQ(to_compact_json(describe_type<std::vector<Outer>>(catalogue)),
        R"({"type":"list","item":{"type":"record","record":"Outer"}})");
    EXPECT_EQ(to_compact_json(catalogue.records()),
        R"([{"name":"Outer","fields":[{"key":"name","type":"text","optional":false},)"
        R"({"key":"colour","type":"enum","enum":"Colour","optional":false},)"
        R"({"key":"inner","type":"record","record":"Inner","nullable":true,"optional":false},)"
        R"({"key":"items","type":"list","item":{"type":"record","record":"Inner"},"optional":false},)"
        R"({"key":"totals","type":"map","value":{"type":"integer"},"optional":false},)"
        R"({"key":"added_later","type":"text","optional":true},{"key":"extra","type":"json","optional":true}]},)"
        R"({"name":"Inner","fields":[{"key":"count","type":"integer","optional":false}]}])");
    EXPECT_EQ(to_compact_json(catalogue.enums()), R"([{"name":"Colour","values":["red","blue"]}])");
}
