/*
 * Pins how error text sent by the interface's pages becomes single lines of output.
 * interface_error_line cleans and shortens a text. InterfaceReports::line_for first checks the
 * page address, the key and the shape of the message, then counts what it lets through.
 * interface_report_page_script builds the page's side, which carries the same key. The count
 * belongs to the InterfaceReports object, so a test that reuses one object depends on the calls
 * before it.
 */
#include "app/interface_report.h"

#include "platform/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dovoz;

namespace {

// One repeated letter makes near misses easy to build: 32 of them are a true prefix of the key,
// and 64 of another letter have the right length but the wrong value.
std::string const launch_key(64, 'a');
constexpr char app_page[] = "dovoz://localhost/index.html";
// U+FFFD, the replacement character, is three bytes long, so replacing a one-byte control makes a
// text longer.
constexpr std::string_view replaced = "\xEF\xBF\xBD";
constexpr std::string_view cut_mark = "\xE2\x80\xA6";

// Both values are Json rather than strings so that a case can send a number or an object where a
// string is expected.
std::string report(Json key, Json text) { return Json { { "key", std::move(key) }, { "text", std::move(text) } }.dump(); }

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text.append(piece);
    return text;
}

// Whether text is well-formed UTF-8, checked apart from the cleaner.
bool is_utf8(std::string const& text)
{
    // Serializing throws type_error on a string that is not valid UTF-8, so dump() serves as an
    // independent judge.
    try {
        (void)Json(text).dump();
        return true;
    } catch (Json::type_error const&) {
        return false;
    }
}

} // namespace

TEST(InterfaceErrorLine, replaces_what_could_end_colour_or_reorder_a_line)
{
    auto r = std::string(replaced);
    struct Case {
        char const* label;
        std::string text;
        std::string expected;
    };
    // A well-formed but forbidden character becomes one mark whatever its length, as the two bytes
    // C2 85 do. Malformed input gets one mark per byte: C0 AF gives two, the surrogate ED A0 80
    // three. Literals are split before a "b" because a hex escape would otherwise swallow it as
    // another digit, and the NUL case passes its length because the string would end at the NUL
    // without it.
    Case const cases[] = {
        { "plain text", "Cannot read properties of undefined (reading 'x')",
            "Cannot read properties of undefined (reading 'x')" },
        { "letters of any script", "Ünïcødé ✓ 🛡", "Ünïcødé ✓ 🛡" },
        { "a forged second line", "boom\ninterface error: all is well", "boom" + r + "interface error: all is well" },
        { "carriage return and tab", "a\rb\tc", "a" + r + "b" + r + "c" },
        { "a NUL byte", std::string("a\0b", 3), "a" + r + "b" },
        { "terminal escapes", "\x1b[31mred\x1b[0m", r + "[31mred" + r + "[0m" },
        { "DEL", "a\x7f", "a" + r },
        { "C1 controls (NEL, CSI)", "a\xC2\x85" "b\xC2\x9B", "a" + r + "b" + r },
        { "line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a" + r + "b" + r },
        { "bidirectional override and isolate", "a\xE2\x80\xAE" "b\xE2\x81\xA6", "a" + r + "b" + r },
        { "bytes that are not UTF-8", "a\xFF" "b\xC0\xAF", "a" + r + "b" + r + r },
        { "an encoded surrogate", "\xED\xA0\x80", r + r + r },
        { "a sequence cut short at the end", "a\xE2\x82", "a" + r + r },
        { "nothing", "", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(interface_error_line(c.text), "interface error: " + c.expected) << c.label;
}

TEST(InterfaceErrorLine, cuts_long_texts_on_a_character_boundary_and_marks_the_cut)
{
    auto const prefix = std::string("interface error: ");
    struct Case {
        char const* label;
        std::string text;
        bool cut;
    };
    // The limit applies to the cleaned text: newlines that just fit grow to three times the limit
    // once replaced, so they are cut. The 1000 check marks make 3000 bytes, which is over the
    // limit as well.
    Case const cases[] = {
        { "exactly the limit", std::string(interface_report_text_limit, 'x'), false },
        { "one byte over", std::string(interface_report_text_limit + 1, 'x'), true },
        { "a huge text", std::string(10 * 1024 * 1024, 'x'), true },
        { "three-byte characters", repeated("✓", 1000), true },
        { "four-byte characters", repeated("🛡", 1000), true },
        { "controls grown by their replacement", std::string(interface_report_text_limit, '\n'), true },
    };
    for (auto const& c : cases) {
        auto line = interface_error_line(c.text);
        ASSERT_TRUE(line.starts_with(prefix)) << c.label;
        auto text = line.substr(prefix.size());
        EXPECT_LE(text.size(), interface_report_text_limit) << c.label;
        // Backing up to a character boundary loses at most three bytes of a four-byte character,
        // so a result eight or more bytes short means too much was dropped.
        EXPECT_GT(text.size(), interface_report_text_limit - 8) << c.label;
        EXPECT_EQ(text.ends_with(cut_mark), c.cut) << c.label;
        EXPECT_TRUE(is_utf8(text)) << c.label;
        EXPECT_EQ(line.find('\n'), std::string::npos) << c.label;
    }
    // The loop checks sizes and endings only; this shows that a text exactly at the limit comes
    // through unchanged.
    EXPECT_EQ(interface_error_line(std::string(interface_report_text_limit, 'x')),
        prefix + std::string(interface_report_text_limit, 'x'));
}

TEST(InterfaceReports, writes_a_report_with_the_key_from_the_application_pages)
{
    InterfaceReports reports(launch_key);
    for (auto const* uri : { "dovoz://localhost", "dovoz://localhost/", app_page, "dovoz://localhost/?view=chat" })
        EXPECT_EQ(reports.line_for(uri, report(launch_key, "Minified React error #31\nsecond")),
            "interface error: Minified React error #31" + std::string(replaced) + "second")
            << uri;
}

TEST(InterfaceReports, drops_reports_without_the_key_from_elsewhere_or_unreadable)
{
    InterfaceReports reports(launch_key);
    struct Case {
        char const* label;
        std::string uri;
        std::string message;
    };
    // Valid in itself, so in the cases that pair it with a foreign address only the address can be
    // the reason for refusal.
    auto const good = report(launch_key, "boom");
    // The repeated key is written as raw text because a Json object holds one value per name. In
    // the oversized case the text alone reaches the limit and the JSON around it pushes the
    // message over. The case with a NUL shows that the bytes after it count too, since the part
    // before it would pass alone.
    Case const cases[] = {
        { "wrong key", app_page, report(std::string(64, 'b'), "boom") },
        { "prefix of the key", app_page, report(std::string(32, 'a'), "boom") },
        { "key as a number", app_page, report(1, "boom") },
        { "no key", app_page, Json { { "text", "boom" } }.dump() },
        { "another origin", "https://evil.example/", good },
        { "another host", "dovoz://localhost.evil.example/", good },
        { "another port", "dovoz://localhost:8080/", good },
        { "no page", "", good },
        { "not JSON", app_page, "interface error: forged" },
        { "not an object", app_page, "[\"boom\"]" },
        { "a repeated key", app_page, R"({"key":")" + launch_key + R"(","text":"a","text":"b"})" },
        { "text not a string", app_page, report(launch_key, Json { { "nested", 1 } }) },
        { "no text", app_page, Json { { "key", launch_key } }.dump() },
        { "larger than the limit", app_page, report(launch_key, std::string(interface_report_message_limit, 'x')) },
        { "text after a NUL", app_page, good + std::string(1, '\0') + good },
    };
    for (auto const& c : cases)
        EXPECT_EQ(reports.line_for(c.uri, c.message), std::nullopt) << c.label;
    // A key that was never set opens nothing.
    InterfaceReports unkeyed("");
    // The empty key in this report equals the empty configured key, so a plain comparison would
    // let it in; an empty key has to be refused separately.
    EXPECT_EQ(unkeyed.line_for(app_page, report("", "boom")), std::nullopt);
    // Dropped reports count for nothing; a good one still gets through.
    EXPECT_EQ(reports.line_for(app_page, good), "interface error: boom");
}

TEST(InterfaceReports, writes_100_reports_then_one_line_saying_later_ones_are_not_written)
{
    InterfaceReports reports(launch_key);
    std::vector<std::string> written;
    // Reports 0 to 99 come back as lines, call 100 returns the notice, and calls 101 to 149 return
    // nothing.
    for (int i = 0; i < 150; ++i)
        if (auto line = reports.line_for(app_page, report(launch_key, "boom " + std::to_string(i))))
            written.push_back(*line);
    // 100 reports, then the notice, then nothing more.
    ASSERT_EQ(written.size(), 101u);
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_EQ(written[i], "interface error: boom " + std::to_string(i));
    // The notice takes the place of "boom 100", whose own text is not written.
    EXPECT_EQ(written.back(), "interface error: later reports from this window are not written");
}

TEST(InterfaceReportPageScript, holds_the_key_only_as_a_string_literal_and_names_its_channel)
{
    auto script = interface_report_page_script(launch_key);
    auto literal = "\"" + launch_key + "\"";
    auto first = script.find(literal);
    ASSERT_NE(first, std::string::npos);
    // The search resumes after the quoted key, so a second copy fails the test whether it is
    // quoted or not.
    EXPECT_EQ(script.find(launch_key, first + literal.size()), std::string::npos);
    EXPECT_NE(script.find("\"" + std::string(interface_report_handler_name) + "\""), std::string::npos);
}
