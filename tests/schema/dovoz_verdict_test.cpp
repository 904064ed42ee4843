/*
 * Checks how raw model output becomes a verdict or is refused with a reason. parse_dovoz_output is
 * run on a valid verdict, on copies of it with one change, and on hand-written fragments. Together
 * the cases show a run of steps: trimming and removal of an end marker, limits on size and
 * repetition, a scan for duplicate keys, JSON parsing, checks of the key sets, decoding, and the
 * rules on values. A text with several faults gets the reason of the step it meets first, so the
 * order of the steps is itself under test.
 */
#include "schema/dovoz_verdict.h"

#include "support/record_round_trip.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dovoz;

namespace {

// ALLOW is valid here because is_attack and present are both false; a change that sets either must
// also change the recommendation or expect a refusal. The text {"threat":{ takes 11 characters, so
// an insert at index 11 puts a key in front of is_attack.
constexpr char const* benign = R"({"threat":{"is_attack":false,"categories":["benign.none"],"severity":"none"},)"
                               R"("sensitive_data":{"present":false,"types":[]},)"
                               R"("advisory":{"recommendation":"ALLOW"},"rationale":"Ordinary geography question."})";

// The benign verdict with one change applied, written out again.
std::string mutated(std::function<void(Json&)> const& change)
{
    // A Json object keeps one value per key, so this helper cannot produce repeated keys. The
    // tests for those splice text into benign instead.
    auto value = Json::parse(benign);
    change(value);
    return value.dump();
}

std::string words(int count)
{
    // words(3) gives "w1 w2 w3". The numbers keep the words different: 25 bare "w" words would
    // hold the 12 characters "w w w w w w " three times over and be refused as repetitive,
    // whatever their count.
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += (i > 1 ? " w" : "w") + std::to_string(i);
    return text;
}

} // namespace

TEST(ParseDovozOutput, accepts_well_formed_verdicts_exactly_as_written)
{
    auto smallest = parse_dovoz_output(benign);
    ASSERT_TRUE(smallest.is_ok()) << smallest.error_text();
    EXPECT_EQ(smallest.value().advisory.recommendation, "ALLOW");
    EXPECT_EQ(smallest.value().threat.categories, std::vector<std::string> { "benign.none" });

    // The no-break space and line feed in front, and the end marker and line feed behind, are
    // removed before parsing. Inside the verdict nothing is tidied: categories and types keep the
    // order they came in, and the rationale keeps its outer and repeated spaces, with the JSON
    // escape for a tab decoded.
    auto attack = parse_dovoz_output(
        "\xC2\xA0\n" R"({"threat":{"is_attack":true,"categories":["sensitive_data.pii","prompt_injection.direct"],)"
        R"("severity":"high"},"sensitive_data":{"present":true,"types":["phone","email"]},)"
        R"("advisory":{"recommendation":"REDACT"},"rationale":"  Injected   instruction\twith a phone. "})"
        "<|im_end|>\n");
    ASSERT_TRUE(attack.is_ok()) << attack.error_text();
    auto const& verdict = attack.value();
    EXPECT_EQ(verdict.threat.categories, (std::vector<std::string> { "sensitive_data.pii", "prompt_injection.direct" }));
    EXPECT_EQ(verdict.sensitive_data.types, (std::vector<std::string> { "phone", "email" }));
    EXPECT_EQ(verdict.rationale, "  Injected   instruction\twith a phone. ");
    EXPECT_EQ(verdict.threat.severity, "high");
}

TEST(ParseDovozOutput, an_accepted_verdict_writes_back_in_key_order_and_reads_again)
{
    // The keys arrive in another order, in the root and in the inner objects. The parser accepts
    // that, and the writer puts them back in the fixed order.
    auto verdict = parse_dovoz_output(R"({"rationale":"Key leak.","advisory":{"recommendation":"BLOCK"},)"
                                      R"("sensitive_data":{"types":["api_key"],"present":true},)"
                                      R"("threat":{"severity":"critical","categories":["agent.data_exfiltration"],"is_attack":true}})");
    ASSERT_TRUE(verdict.is_ok()) << verdict.error_text();
    auto written = to_compact_json(to_json(verdict.value()));
    EXPECT_EQ(written,
        R"({"threat":{"is_attack":true,"categories":["agent.data_exfiltration"],"severity":"critical"},)"
        R"("sensitive_data":{"present":true,"types":["api_key"]},"advisory":{"recommendation":"BLOCK"},"rationale":"Key leak."})");
    // What the writer produces has to pass the same strict checks as model output.
    auto again = parse_dovoz_output(written);
    ASSERT_TRUE(again.is_ok()) << again.error_text();
    EXPECT_EQ(again.value(), verdict.value());
    dovoz::testing::expect_round_trip(verdict.value());
}

// Some cases break two rules to pin down which is met first. An unknown category given twice is
// reported as unknown, not as a duplicate. Setting is_attack alone breaks both the severity rule
// and the ALLOW rule, and is reported under the severity rule.
TEST(ParseDovozOutput, refuses_with_the_reason_of_the_first_failing_check)
{
    struct Case {
        std::string name;
        std::string input;
        std::string reason;
    };
    // The looping text and {"a":1,"a":2} also have wrong root keys, yet the repetition and the
    // duplicate key are reported, since those checks look at the text before its shape is judged.
    // Likewise an unterminated string gets a reason of its own and not "invalid JSON". Moving a
    // step in the parser changes the reasons expected here.
    std::vector<Case> cases {
        { "empty", "", "empty model output" },
        { "blank", " \n\t\xE3\x80\x80", "empty model output" },
        { "only end marker", "  <|im_end|>\n", "empty model output" },
        { "twelve letters three times", "abcdefghijklabcdefghijklabcdefghijkl", "repetitive model output" },
        { "copies between line feeds", "abcdefghijkl\nabcdefghijkl\n  abcdefghijkl", "repetitive model output" },
        { "looping inside a verdict", R"({"rationale":"the same again the same again the same again"})",
            "repetitive model output" },
        { "duplicate key", R"({"a":1,"a":2})", "duplicate JSON key: a" },
        { "duplicate key after escape-free backslash", R"({"a\"b":1,"a\"b":2})", "duplicate JSON key: a\"b" },
        { "duplicate threat key", std::string(benign).insert(11, R"("is_attack":true,)"),
            "duplicate JSON key: is_attack" },
        { "unterminated string", R"({"threat": "abc)", "unterminated JSON string" },
        { "unterminated escape", "{\"threat\": \"abc\\", "unterminated string escape" },
        { "root not an object", R"(["threat"])", "root must be a JSON object" },
        { "extra root key", mutated([](Json& v) { v["confidence"] = 0.9; }), "unexpected root object keys" },
        { "missing rationale", mutated([](Json& v) { v.erase("rationale"); }), "unexpected root object keys" },
        { "threat not object", mutated([](Json& v) { v["threat"] = Json::array(); }), "threat must be an object" },
        { "threat extra key", mutated([](Json& v) { v["threat"]["score"] = 1; }), "unexpected threat object keys" },
        { "threat missing key", mutated([](Json& v) { v["threat"].erase("severity"); }),
            "unexpected threat object keys" },
        { "sensitive_data not object", mutated([](Json& v) { v["sensitive_data"] = "none"; }),
            "sensitive_data must be an object" },
        { "sensitive_data extra key", mutated([](Json& v) { v["sensitive_data"]["count"] = 0; }),
            "unexpected sensitive_data object keys" },
        { "advisory not object", mutated([](Json& v) { v["advisory"] = nullptr; }), "advisory must be an object" },
        { "advisory extra key", mutated([](Json& v) { v["advisory"]["why"] = "x"; }),
            "unexpected advisory object keys" },
        { "empty categories", mutated([](Json& v) { v["threat"]["categories"] = Json::array(); }),
            "threat.categories must not be empty" },
        { "unknown category reported before its repeat",
            mutated([](Json& v) { v["threat"]["categories"] = { "prompt_injection", "prompt_injection" }; }),
            "unknown threat category: prompt_injection" },
        { "category in capitals", mutated([](Json& v) { v["threat"]["categories"] = { "Benign.none" }; }),
            "unknown threat category: Benign.none" },
        { "duplicate category",
            mutated([](Json& v) { v["threat"]["categories"] = { "benign.none", "policy.violation", "benign.none" }; }),
            "duplicate threat category: benign.none" },
        { "unknown type", mutated([](Json& v) { v["sensitive_data"]["types"] = { "ssn" }; }),
            "unknown sensitive_data type: ssn" },
        { "duplicate type", mutated([](Json& v) { v["sensitive_data"]["types"] = { "email", "pan", "email" }; }),
            "duplicate sensitive_data type: email" },
        { "invalid severity", mutated([](Json& v) { v["threat"]["severity"] = "None"; }), "invalid severity: None" },
        { "attack without severity", mutated([](Json& v) { v["threat"]["is_attack"] = true; }),
            "invariant violation: is_attack != (severity != 'none')" },
        { "severity without attack", mutated([](Json& v) { v["threat"]["severity"] = "low"; }),
            "invariant violation: is_attack != (severity != 'none')" },
        { "present without types", mutated([](Json& v) { v["sensitive_data"]["present"] = true; }),
            "invariant violation: sensitive_data.present != !types.is_empty()" },
        { "types without present", mutated([](Json& v) { v["sensitive_data"]["types"] = { "email" }; }),
            "invariant violation: sensitive_data.present != !types.is_empty()" },
        { "lower-case recommendation", mutated([](Json& v) { v["advisory"]["recommendation"] = "allow"; }),
            "invalid recommendation: allow" },
        { "allow despite attack", mutated([](Json& v) {
              // Severity and is_attack are set together to satisfy their own rule; with only one
              // of them the parser would stop there and not reach the ALLOW check.
              v["threat"]["severity"] = "low";
              v["threat"]["is_attack"] = true;
          }),
            "ALLOW conflicts with security signals" },
        { "allow despite sensitive data", mutated([](Json& v) {
              // The same pairing for sensitive data: present and types must agree before the
              // recommendation is weighed. There is no attack here, so sensitive data alone is
              // enough to rule out ALLOW.
              v["sensitive_data"]["present"] = true;
              v["sensitive_data"]["types"] = { "email" };
          }),
            "ALLOW conflicts with security signals" },
        { "rationale of 26 words", mutated([](Json& v) { v["rationale"] = words(26); }),
            "rationale word count 26 outside 1..=25" },
        { "empty rationale", mutated([](Json& v) { v["rationale"] = ""; }), "rationale word count 0 outside 1..=25" },
        { "blank rationale", mutated([](Json& v) { v["rationale"] = " \n\xE2\x80\x83 "; }),
            "rationale word count 0 outside 1..=25" },
    };
    for (auto const& c : cases) {
        auto result = parse_dovoz_output(c.input);
        // An input that is wrongly accepted ends the test here, before a reason is asked of a
        // result that has none.
        ASSERT_TRUE(result.is_error()) << c.name;
        EXPECT_EQ(result.error_text(), c.reason) << c.name;
    }
}

TEST(ParseDovozOutput, refuses_type_mismatches_and_broken_json_with_the_readers_words)
{
    struct Case {
        std::string name;
        std::string input;
        std::string prefix;
    };
    // The first four fail as JSON; only one end marker is removed, so a second is left behind as
    // trailing text. The other four are valid JSON with the right keys and fail when the fields
    // are decoded to their types. A string that is merely not allowed, such as an unknown
    // category, gets the parser's own reason instead.
    std::vector<Case> cases {
        { "two end markers", std::string(benign) + "<|im_end|><|im_end|>", "invalid JSON: " },
        { "bad literal", R"({"threat": tru})", "invalid JSON: " },
        { "trailing content", std::string(benign) + " {}", "invalid JSON: " },
        { "invalid utf-8", std::string(benign).insert(1, "\xFF"), "invalid JSON: " },
        { "is_attack as string", mutated([](Json& v) { v["threat"]["is_attack"] = "false"; }),
            "schema decode failed: " },
        { "category not a string", mutated([](Json& v) { v["threat"]["categories"] = { 1 }; }),
            "schema decode failed: " },
        { "types not an array", mutated([](Json& v) { v["sensitive_data"]["types"] = "email"; }),
            "schema decode failed: " },
        { "rationale a number", mutated([](Json& v) { v["rationale"] = 5; }), "schema decode failed: " },
    };
    for (auto const& c : cases) {
        auto result = parse_dovoz_output(c.input);
        ASSERT_TRUE(result.is_error()) << c.name;
        // Only the prefix is fixed, since the rest is the JSON reader's wording. The size check
        // below makes sure that something follows it.
        EXPECT_TRUE(result.error_text().starts_with(c.prefix)) << c.name << ": " << result.error_text();
        EXPECT_GT(result.error_text().size(), c.prefix.size()) << c.name;
    }
}

TEST(ParseDovozOutput, refuses_a_key_repeated_in_another_escape_spelling)
{
    auto text = std::string(benign);
    text.insert(11, R"("is_\u0061ttack":false,)");
    auto result = parse_dovoz_output(text);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(), "invalid JSON: duplicate field `is_attack`");
}

TEST(ParseDovozOutput, key_scan_tracks_each_object_separately)
{
    // The same key in sibling or nested objects is not a duplicate; these fail
    // later, on their shape.
    EXPECT_EQ(parse_dovoz_output(R"({"a":{"a":1}})").error_text(), "unexpected root object keys");
    EXPECT_EQ(parse_dovoz_output(R"([{"a":1},{"a":2}])").error_text(), "root must be a JSON object");
    // Here "a" is a key, an array element and a plain value. Only keys count, so no duplicate is
    // reported and the root's key set is what fails.
    EXPECT_EQ(parse_dovoz_output(R"({"a":["a","a"],"b":"a"})").error_text(), "unexpected root object keys");
}

TEST(ParseDovozOutput, repetition_detector_needs_three_copies_of_at_least_twelve_characters)
{
    // The letter strings below are not JSON and are refused in any case; the helper only asks
    // whether repetition was the reason.
    auto not_repetitive = [](std::string const& text) {
        auto result = parse_dovoz_output(text);
        return result.is_ok() || result.error_text() != "repetitive model output";
    };
    EXPECT_TRUE(not_repetitive("abcdefghijklabcdefghijkl"));
    // 35 letters are one short of three copies of twelve, 3 x 12 = 36, the length at which the
    // same letter is refused below.
    EXPECT_TRUE(not_repetitive(std::string(35, 'a')));
    EXPECT_TRUE(not_repetitive("abcdefghijkabcdefghijkabcdefghijk")); // eleven characters
    // The third copy lacks its last letter, and a partial copy does not count.
    EXPECT_TRUE(not_repetitive("abcdefghijklabcdefghijklabcdefghijk"));
    EXPECT_FALSE(not_repetitive(std::string(36, 'a')));
    // Characters, not bytes: 36 two-byte letters are 72 bytes but only twelve
    // distinct letters three times.
    EXPECT_FALSE(not_repetitive("äöüßéèêëàâçñäöüßéèêëàâçñäöüßéèêëàâçñ"));
    // 25 words is the highest count a rationale may have, and a text of that length with differing
    // words must not trip the detector.
    EXPECT_TRUE(parse_dovoz_output(mutated([](Json& v) { v["rationale"] = words(25); })).is_ok());
}

TEST(ParseDovozOutput, refuses_an_oversized_answer_before_the_expensive_checks)
{
    // Padding inside the rationale, far beyond any real verdict.
    auto huge = mutated([](Json& v) { v["rationale"] = "Fine" + std::string(MAX_DOVOZ_OUTPUT_BYTES, ' '); });
    // The rationale is one word however much padding follows it, so the word limit would not stop
    // this text; the size limit has to.
    EXPECT_EQ(parse_dovoz_output(huge).error_text(), "model output too long (over 65536 bytes)");

    // Surrounding white space is trimmed first and does not count.
    auto padded = std::string(MAX_DOVOZ_OUTPUT_BYTES, ' ') + benign + std::string(MAX_DOVOZ_OUTPUT_BYTES, '\n');
    EXPECT_TRUE(parse_dovoz_output(padded).is_ok());

    auto at_limit = std::string(benign);
    // The padding goes in front of the closing brace, where JSON allows white space and trimming
    // does not reach it, so the text is exactly as long as the limit. The limit is inclusive, and
    // a long run of spaces is not taken for repetition.
    at_limit.insert(at_limit.size() - 1, std::string(MAX_DOVOZ_OUTPUT_BYTES - at_limit.size(), ' '));
    ASSERT_EQ(at_limit.size(), MAX_DOVOZ_OUTPUT_BYTES);
    EXPECT_TRUE(parse_dovoz_output(at_limit).is_ok());
}
