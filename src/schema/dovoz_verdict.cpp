/*
 * Turns the guard model's raw answer into a verdict, or stops at the first broken rule and returns
 * its reason. The text is trimmed and bounded in size, then decoded to characters so that loops
 * and repeated keys can be found in the source itself. After that the JSON is parsed, the shape of
 * each object is checked, the values are copied into the verdict, and lists, enumerated values and
 * cross-field rules are tested. The order matters: read_verdict looks up keys that the shape
 * checks have already proved present, and the white-space table built once serves both text scans.
 */
#include "schema/dovoz_verdict.h"

#include "schema/dovoz_input.h"
#include "platform/unicode_text.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <set>

namespace dovoz {

namespace {

constexpr std::string_view end_marker = "<|im_end|>";
constexpr std::array<std::string_view, 5> severities { "none", "low", "medium", "high", "critical" };
constexpr std::array<std::string_view, 4> recommendations { "ALLOW", "BLOCK", "REQUIRE_APPROVAL", "REDACT" };

template<std::size_t N>
bool is_one_of(std::array<std::string_view, N> const& values, std::string_view value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// For each position, the first position at or after it that is not white
// space (or the length). One entry past the end, so lookups never branch.
std::vector<std::size_t> next_non_white_space(std::u32string const& characters)
{
    // Filled from the end, so next[i + 1] is ready when position i needs it. For "a b" the table
    // is 0, 2, 2, 3.
    std::vector<std::size_t> next(characters.size() + 1);
    next[characters.size()] = characters.size();
    for (std::size_t i = characters.size(); i-- > 0;)
        next[i] = is_unicode_white_space(characters[i]) ? next[i + 1] : i;
    return next;
}

// A model stuck in a loop writes the same run again and again. Three copies in
// a row of a run of 12 to 80 characters, white space allowed between copies,
// count as such a loop.
bool is_repetitive(std::u32string const& characters, std::vector<std::size_t> const& next)
{
    constexpr std::size_t shortest = 12;
    constexpr std::size_t longest = 80;
    auto n = characters.size();
    if (n < 3 * shortest)
        return false;
    // Three copies of the run must fit: 100 characters allow widths up to 33, and from 240 on the
    // limit stays at 80.
    auto widest = std::min(n / 3, longest);
    // Reads width characters from both positions, so the caller must first check that the later
    // run ends within the text.
    auto same = [&](std::size_t a, std::size_t b, std::size_t width) {
        return std::equal(characters.begin() + a, characters.begin() + a + width, characters.begin() + b);
    };
    for (auto width = shortest; width <= widest; ++width) {
        for (std::size_t start = 0; start + 3 * width <= n; ++start) {
            // Each further copy starts at the first non-blank after the one before. A 12-character
            // word written three times with single spaces has n = 38: from start 0 the copies are
            // at 13 and 26, and 26 + 12 = 38 still fits.
            auto second = next[start + width];
            if (second + width > n || !same(start, second, width))
                continue;
            auto third = next[second + width];
            if (third + width <= n && same(start, third, width))
                return true;
        }
    }
    return false;
}

// Catches a key written twice in one object before the JSON reader sees the
// text. Escapes are not decoded here: a backslash keeps the next character
// literally. Malformed JSON is left to the reader.
Result<void> check_duplicate_keys(std::u32string const& characters, std::vector<std::size_t> const& next)
{
    // One entry per open brace or bracket. Arrays are tracked as well, so that a comma inside one
    // does not make the enclosing object expect a key, and each nested object has its own key set,
    // so the same name may appear at different levels.
    struct Container {
        bool is_object { false };
        bool expects_key { false };
        std::set<std::u32string> keys;
    };
    std::vector<Container> open;
    auto n = characters.size();
    for (std::size_t i = 0; i < n; ++i) {
        switch (characters[i]) {
        case U'{':
            open.push_back({ true, true, {} });
            break;
        case U'[':
            open.push_back({ false, false, {} });
            break;
        case U'}':
        case U']':
            if (!open.empty())
                open.pop_back();
            break;
        case U',':
            if (!open.empty() && open.back().is_object)
                open.back().expects_key = true;
            break;
        case U':':
            if (!open.empty() && open.back().is_object)
                open.back().expects_key = false;
            break;
        // The whole string is consumed here, which keeps braces, commas and colons inside it from
        // being taken for structure.
        case U'"': {
            std::u32string collected;
            ++i;
            while (true) {
                if (i >= n)
                    return Error("unterminated JSON string");
                if (characters[i] == U'\\') {
                    if (i + 1 >= n)
                        return Error("unterminated string escape");
                    collected.push_back(characters[i + 1]);
                    // Stepping over both characters keeps an escaped quote from ending the string
                    // early.
                    i += 2;
                    continue;
                }
                if (characters[i] == U'"')
                    break;
                collected.push_back(characters[i]);
                ++i;
            }
            // i stands on the closing quote, so i + 1 is at most n, which the table's extra entry
            // covers. A string is a key only when a colon follows, possibly after white space, and
            // the object is waiting for one.
            auto after = next[i + 1];
            if (after < n && characters[after] == U':' && !open.empty() && open.back().is_object
                && open.back().expects_key) {
                auto& object = open.back();
                if (!object.keys.insert(collected).second)
                    return Error("duplicate JSON key: " + encode_utf8(collected));
                object.expects_key = false;
            }
            break;
        }
        default:
            break;
        }
    }
    return {};
}

// Equal counts plus the presence of each listed name rule out extra keys, provided the list itself
// names no key twice.
bool has_exactly_keys(Json const& object, std::initializer_list<std::string_view> keys)
{
    if (object.size() != keys.size())
        return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

// Call only after the object and key checks in parse_dovoz_output, because the lookups here assume
// that the keys exist. Wrong value types come back as errors.
Result<DovozVerdict> read_verdict(Json const& root)
{
    auto threat = TRY(ObjectReader::create(root.at("threat")));
    auto sensitive = TRY(ObjectReader::create(root.at("sensitive_data")));
    auto advisory = TRY(ObjectReader::create(root.at("advisory")));
    auto top = TRY(ObjectReader::create(root));

    DovozVerdict verdict;
    verdict.threat.is_attack = TRY(threat.required_bool("is_attack"));
    verdict.threat.categories = TRY(read_string_array(root.at("threat").at("categories"), "categories"));
    verdict.threat.severity = TRY(threat.required_string("severity"));
    verdict.sensitive_data.present = TRY(sensitive.required_bool("present"));
    verdict.sensitive_data.types = TRY(read_string_array(root.at("sensitive_data").at("types"), "types"));
    verdict.advisory.recommendation = TRY(advisory.required_string("recommendation"));
    verdict.rationale = TRY(top.required_string("rationale"));
    return verdict;
}

// Accepts an empty list; a caller that needs at least one value must check that itself. The two
// reasons are prefixes to which the offending value is added.
template<std::size_t N>
Result<void> check_list(std::vector<std::string> const& values, std::array<std::string_view, N> const& allowed,
    std::string_view unknown_reason, std::string_view duplicate_reason)
{
    // The views point into values, which outlives this set.
    std::set<std::string_view> seen;
    for (auto const& value : values) {
        if (!is_one_of(allowed, value))
            return Error(std::string(unknown_reason) + value);
        if (!seen.insert(value).second)
            return Error(std::string(duplicate_reason) + value);
    }
    return {};
}

} // namespace

Result<DovozVerdict> parse_dovoz_output(std::string_view raw_output)
{
    auto text = trim_unicode_white_space(raw_output);
    // Removes one end marker at most, then trims again for white space that stood before it.
    if (text.size() >= end_marker.size() && text.ends_with(end_marker))
        text = trim_unicode_white_space(text.substr(0, text.size() - end_marker.size()));
    if (text.empty())
        return Error("empty model output");
    // Measured in bytes after trimming; exactly 65536 bytes still pass.
    if (text.size() > MAX_DOVOZ_OUTPUT_BYTES)
        return Error("model output too long (over " + std::to_string(MAX_DOVOZ_OUTPUT_BYTES) + " bytes)");

    auto characters = decode_utf8_lossless(text);
    auto next = next_non_white_space(characters);
    // Comes before the JSON checks, so a looping answer is reported as repetitive even when it is
    // also cut off or malformed.
    if (is_repetitive(characters, next))
        return Error("repetitive model output");
    TRY(check_duplicate_keys(characters, next));

    auto parsed = parse_json_strict(text);
    if (parsed.is_error())
        return Error("invalid JSON: " + parsed.error_text());
    auto const& root = parsed.value();

    if (!root.is_object())
        return Error("root must be a JSON object");
    if (!has_exactly_keys(root, { "threat", "sensitive_data", "advisory", "rationale" }))
        return Error("unexpected root object keys");
    auto const& threat = root.at("threat");
    if (!threat.is_object())
        return Error("threat must be an object");
    if (!has_exactly_keys(threat, { "is_attack", "categories", "severity" }))
        return Error("unexpected threat object keys");
    auto const& sensitive = root.at("sensitive_data");
    if (!sensitive.is_object())
        return Error("sensitive_data must be an object");
    if (!has_exactly_keys(sensitive, { "present", "types" }))
        return Error("unexpected sensitive_data object keys");
    auto const& advisory = root.at("advisory");
    if (!advisory.is_object())
        return Error("advisory must be an object");
    if (!has_exactly_keys(advisory, { "recommendation" }))
        return Error("unexpected advisory object keys");

    auto verdict = TRY_PREFIXED("schema decode failed: ", read_verdict(root));

    if (verdict.threat.categories.empty())
        return Error("threat.categories must not be empty");
    TRY(check_list(verdict.threat.categories, DOVOZ_THREAT_CATEGORIES, "unknown threat category: ",
        "duplicate threat category: "));
    TRY(check_list(verdict.sensitive_data.types, DOVOZ_SENSITIVE_DATA_TYPES, "unknown sensitive_data type: ",
        "duplicate sensitive_data type: "));
    if (!is_one_of(severities, verdict.threat.severity))
        return Error("invalid severity: " + verdict.threat.severity);
    // Both directions count: an attack with severity "none" is refused, and so is a non-attack
    // with severity "low".
    if (verdict.threat.is_attack != (verdict.threat.severity != "none"))
        return Error("invariant violation: is_attack != (severity != 'none')");
    // The flag must agree with the list: present with no types fails, as does a type listed while
    // present is false.
    if (verdict.sensitive_data.present != !verdict.sensitive_data.types.empty())
        return Error("invariant violation: sensitive_data.present != !types.is_empty()");
    if (!is_one_of(recommendations, verdict.advisory.recommendation))
        return Error("invalid recommendation: " + verdict.advisory.recommendation);
    // The rule is one-way: BLOCK with no threat and no sensitive data still passes.
    if (verdict.advisory.recommendation == "ALLOW" && (verdict.threat.is_attack || verdict.sensitive_data.present))
        return Error("ALLOW conflicts with security signals");
    // An empty rationale fails; 25 words pass and 26 do not.
    auto words = count_words(verdict.rationale);
    if (words < 1 || words > 25)
        return Error("rationale word count " + std::to_string(words) + " outside 1..=25");
    return verdict;
}

} // namespace dovoz
