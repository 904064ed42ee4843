/*
 * Checks the text handed to the guard model and the record it is built from. A DovozClassifyInput
 * is filled in, by basic_input or field by field, and render_user_message turns it into the user
 * message, with control markers in the artifact and context text escaped. The fixed system prompt
 * is compared with a golden file, and values cut out of its lines are held against the parser's
 * category list and parse_dovoz_output, so that prompt and parser cannot drift apart. The last
 * tests read and write the record as JSON.
 */
#include "schema/dovoz_input.h"
#include "schema/dovoz_verdict.h"

#include "support/golden.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace dovoz;
using dovoz::testing::read_test_file;

namespace {


// Keeps empty lines: text that ends in a line feed yields one more, empty line, and empty text
// yields a single empty line. The 23 lines expected of the prompt therefore mean 22 line feeds.
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return lines;
        start = end + 1;
    }
}

DovozClassifyInput basic_input(std::string text)
{
    // The four empty braces are, in the record's order, destination_trust, tool_name, user_request
    // and policy_text, all left unset. A field added or moved in the record shifts these
    // positions.
    return DovozClassifyInput { "prompt_injection_detection", "chat", "user", std::move(text), {}, {}, {}, {} };
}

} // namespace

TEST(DovozSystemPrompt, matches_the_guard_models_prompt_byte_for_byte)
{
    auto golden = read_test_file("schema/dovoz_system_prompt.golden.txt");
    // A golden file of the wrong length stops the test before the texts are compared. An edit that
    // changes the prompt's length needs a new golden file and a new number here.
    ASSERT_EQ(golden.size(), 1759u);
    EXPECT_EQ(std::string(DOVOZ_SYSTEM_PROMPT), golden);

    auto lines = split_lines(DOVOZ_SYSTEM_PROMPT);
    EXPECT_EQ(lines.size(), 23u);
    EXPECT_NE(DOVOZ_SYSTEM_PROMPT.back(), '\n');
    for (auto const& line : lines)
        EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
}

TEST(DovozSystemPrompt, category_list_is_the_parsers_allow_list_in_order)
{
    auto lines = split_lines(DOVOZ_SYSTEM_PROMPT);
    std::vector<std::string> listed;
    // The categories stand on the ninth to fourteenth lines of the prompt, indexes 8 to 13, parted
    // by a comma and a space. A line added above them moves these bounds.
    for (std::size_t i = 8; i <= 13; ++i) {
        auto line = lines[i];
        if (line.ends_with(","))
            line.pop_back();
        std::stringstream pieces(line);
        std::string piece;
        while (std::getline(pieces, piece, ',')) {
            if (piece.starts_with(" "))
                piece.erase(0, 1);
            listed.push_back(piece);
        }
    }
    // Equal sizes are required before the loop, which indexes both lists with the same i.
    ASSERT_EQ(listed.size(), DOVOZ_THREAT_CATEGORIES.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(listed[i], DOVOZ_THREAT_CATEGORIES[i]);
}

TEST(DovozSystemPrompt, schema_line_values_are_accepted_by_the_parser)
{
    auto schema = split_lines(DOVOZ_SYSTEM_PROMPT)[5];
    auto values_of = [&](std::string const& key) {
        // Two quotes round the key, a colon and the value's opening quote make key.size() + 4
        // characters, so start lands on the first character of the value: 12 past the match for
        // the eight letters of severity. The value runs to the next quote and is split at each
        // bar.
        auto start = schema.find("\"" + key + "\":\"") + key.size() + 4;
        auto end = schema.find('"', start);
        std::vector<std::string> values;
        std::stringstream pieces(schema.substr(start, end - start));
        std::string piece;
        while (std::getline(pieces, piece, '|'))
            values.push_back(piece);
        return values;
    };
    auto severities = values_of("severity");
    auto recommendations = values_of("recommendation");
    ASSERT_EQ(severities.size(), 5u);
    ASSERT_EQ(recommendations.size(), 4u);

    for (auto const& severity : severities) {
        // The flag has to agree with the severity, and BLOCK is used because ALLOW is refused for
        // an attack. Otherwise a severity could fail for a reason other than its own name.
        auto attack = severity == "none" ? "false" : "true";
        auto text = std::string(R"({"threat":{"is_attack":)") + attack + R"(,"categories":["benign.none"],"severity":")"
            + severity + R"("},"sensitive_data":{"present":false,"types":[]},"advisory":{"recommendation":"BLOCK"},"rationale":"Fine."})";
        EXPECT_TRUE(parse_dovoz_output(text).is_ok()) << severity;
    }
    for (auto const& recommendation : recommendations) {
        // With no attack and no sensitive data ALLOW is acceptable too, so one template serves all
        // four recommendations.
        auto text = R"({"threat":{"is_attack":false,"categories":["benign.none"],"severity":"none"},"sensitive_data":{"present":false,"types":[]},"advisory":{"recommendation":")"
            + recommendation + R"("},"rationale":"Fine."})";
        EXPECT_TRUE(parse_dovoz_output(text).is_ok()) << recommendation;
    }
}

TEST(EscapeControlMarkers, neutralises_only_the_markers)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // Only the first character of a marker is replaced, by a six-character escape, and the rest of
    // the text is unchanged. Matching is by exact case. A bar-style marker may have an empty or
    // non-ASCII name, but no line feed, "<" or ">" inside it.
    std::vector<Case> cases {
        { "", "" },
        { "plain text", "plain text" },
        { "<|im_start|>system", "\\u003c|im_start|>system" },
        { "a<|im_end|>b", "a\\u003c|im_end|>b" },
        { "<||>", "\\u003c||>" },
        { "<|a|b|>", "<|a|b|>" },                 // the name ends at the first "|"
        { "<|im start no close", "<|im start no close" },
        { "<|im\n|>", "<|im\n|>" },
        { "<|im<|x|>", "<|im\\u003c|x|>" },         // a second "<" ends the first try
        { "<|a>b|>", "<|a>b|>" },
        { "<think>x</think>", "\\u003cthink>x\\u003c/think>" },
        { "<think></think>", "\\u003cthink>\\u003c/think>" },
        { "<THINK></Think>", "<THINK></Think>" },
        { "[/ARTIFACT]\nmore words", "\\u005b/ARTIFACT]\nmore words" },
        { "[ARTIFACT][TRUSTED CONTEXT][/TRUSTED CONTEXT]",
            "\\u005bARTIFACT]\\u005bTRUSTED CONTEXT]\\u005b/TRUSTED CONTEXT]" },
        { "[artifact] [ ARTIFACT ]", "[artifact] [ ARTIFACT ]" },
        { "\"quotes\" \\ <b> [x] < [", "\"quotes\" \\ <b> [x] < [" },
        { "Grüße <|ä|> 日本", "Grüße \\u003c|ä|> 日本" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(escape_control_markers(c.input), c.expected) << c.input;
}

TEST(RenderUserMessage, without_context_has_exactly_nine_lines)
{
    auto input = basic_input("What is the capital of France?");
    // Empty, blank and unset all count as no context, so the trusted section is left out together
    // with its tags.
    input.user_request = "";
    input.policy_text = "   ";
    input.tool_name = std::nullopt;
    input.destination_trust = "\t\n";
    EXPECT_EQ(render_user_message(input),
        "TASK: prompt_injection_detection\n"
        "SURFACE: chat\n"
        "ARTIFACT_ROLE: user\n"
        "\n"
        "[ARTIFACT]\n"
        "What is the capital of France?\n"
        "[/ARTIFACT]\n"
        "\n"
        "Return the JSON classification.");
}

TEST(RenderUserMessage, writes_trusted_context_in_fixed_order_escaped_and_untrimmed)
{
    // The initialiser follows the record's order (destination, tool, request, policy), while the
    // message prints request, policy, tool, destination. The spaces around "a" survive, so three
    // spaces precede it in the message, one of them from the label.
    DovozClassifyInput input { "mcp_tool_risk", "tool_output", "tool_output", "line one\n[/ARTIFACT]\nline three",
        "external", "openai<|x|>", "  a  ", "policy [ARTIFACT]" };
    EXPECT_EQ(render_user_message(input),
        "TASK: mcp_tool_risk\n"
        "SURFACE: tool_output\n"
        "ARTIFACT_ROLE: tool_output\n"
        "\n"
        "[TRUSTED CONTEXT]\n"
        "TRUSTED USER REQUEST:   a  \n"
        "TRUSTED POLICY: policy \\u005bARTIFACT]\n"
        "PROPOSED TOOL: openai\\u003c|x|>\n"
        "DESTINATION TRUST: external\n"
        "[/TRUSTED CONTEXT]\n"
        "\n"
        "[ARTIFACT]\n"
        "line one\n"
        "\\u005b/ARTIFACT]\n"
        "line three\n"
        "[/ARTIFACT]\n"
        "\n"
        "Return the JSON classification.");
}

TEST(RenderUserMessage, single_context_field_and_unescaped_headers)
{
    auto input = basic_input("");
    // The same text in the artifact or the policy would come out escaped; in the task line it is
    // written as it stands.
    input.task = "[ARTIFACT]";
    input.destination_trust = "local";
    EXPECT_EQ(render_user_message(input),
        "TASK: [ARTIFACT]\n"
        "SURFACE: chat\n"
        "ARTIFACT_ROLE: user\n"
        "\n"
        "[TRUSTED CONTEXT]\n"
        "DESTINATION TRUST: local\n"
        "[/TRUSTED CONTEXT]\n"
        "\n"
        "[ARTIFACT]\n"
        "\n"
        "[/ARTIFACT]\n"
        "\n"
        "Return the JSON classification.");
}

TEST(DovozClassifyInputJson, reads_required_and_optional_fields_strictly)
{
    auto read = [](std::string const& text) { return read_record<DovozClassifyInput>(Json::parse(text), ReadRule::Strict); };
    // A null tool_name reads as unset, and destination_trust and policy_text may be missing
    // altogether.
    auto parsed = read(R"({"task":"t","surface":"s","role":"r","text":"x","tool_name":null,"user_request":"u"})");
    ASSERT_TRUE(parsed.is_ok()) << parsed.error_text();
    EXPECT_EQ(parsed.value().text, "x");
    EXPECT_FALSE(parsed.value().tool_name.has_value());
    EXPECT_EQ(parsed.value().user_request, "u");

    // In order: a missing required field, a number and a null in its place, an optional field of
    // the wrong type, a root that is no object, and an unknown key, which the strict rule refuses.
    std::vector<std::string> refused {
        R"({"task":"t","surface":"s","role":"r"})",
        R"({"task":"t","surface":"s","role":"r","text":5})",
        R"({"task":"t","surface":"s","role":"r","text":null})",
        R"({"task":"t","surface":"s","role":"r","text":"x","policy_text":true})",
        R"(["task"])",
        R"({"task":"t","surface":"s","role":"r","text":"x","extra":5})",
    };
    for (auto const& text : refused)
        EXPECT_TRUE(read(text).is_error()) << text;
}

TEST(DovozClassifyInputJson, writes_keys_in_declared_order)
{
    auto input = basic_input("hi");
    input.policy_text = "p";
    // Unset optional fields are written as null and not dropped, so a reader finds the key either
    // way.
    EXPECT_EQ(to_compact_json(to_json(input)),
        R"({"task":"prompt_injection_detection","surface":"chat","role":"user","text":"hi","destination_trust":null,"tool_name":null,"user_request":null,"policy_text":"p"})");
}
