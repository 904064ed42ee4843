#include "pii/scanner.h"

#include "pii/fingerprint.h"
#include "pii/normalized_text.h"
#include "pii/rule_finders.h"
#include "pii/rules.h"
#include "pii/scan_with_limits.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace dovoz {

namespace {

constexpr std::string_view incomplete_prefix = "The personal-data scan did not finish: ";

// A match that passed its row's checks: offsets into the input, and the
// matched region of the normalised copy.
struct Candidate {
    std::uint64_t start;
    std::uint64_t end;
    pii::MatchRegion region;
};

// A finding while the scan runs: no allocation, cheap to move.
struct Accepted {
    std::uint64_t start;
    std::uint64_t end;
    std::size_t rule;
    pii::Fingerprint fingerprint;
};

// Addresses at the documentation and test domains reserved by RFC 2606 are
// examples, not someone's data.
bool names_reserved_domain(std::string_view text)
{
    // Matches are short and most hold no "@": a plain loop beats a call.
    if (std::find(text.begin(), text.end(), '@') == text.end())
        return false;
    static constexpr std::array<std::string_view, 4> reserved
        = { "@example.com", "@example.org", "@example.net", "@test.invalid" };
    return std::any_of(reserved.begin(), reserved.end(),
        [&](std::string_view domain) { return text.find(domain) != std::string_view::npos; });
}

// Most matches start and end with a visible ASCII character and need no
// trimming; white space is either ASCII or not ASCII at all.
std::string_view trimmed_of_white_space(std::string_view text)
{
    auto visible = [](unsigned char c) { return c > 0x20 && c < 0x80; };
    if (!text.empty() && visible(static_cast<unsigned char>(text.front()))
        && visible(static_cast<unsigned char>(text.back())))
        return text;
    return pii::trim_unicode_white_space(text);
}

bool is_character_boundary(std::string_view text, std::uint64_t offset)
{
    return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// A card written in groups whose first twelve digits pass the Aadhaar check
// would be reported as an Aadhaar number covering only those digits, which
// leaves the last group in the clear. So the Aadhaar candidates inside a
// card that the card row will report make way for it. Where a candidate
// only partly overlaps such a card the card cannot be reported, and every
// candidate there stays. Both lists are sorted and free of overlaps.
void make_way_for_cards(std::vector<Candidate>& aadhaars, std::vector<Candidate> const& cards)
{
    if (aadhaars.empty() || cards.empty())
        return;
    std::vector<bool> inside_card(aadhaars.size(), false);
    std::size_t first = 0;
    for (auto const& card : cards) {
        while (first < aadhaars.size() && aadhaars[first].end <= card.start)
            ++first;
        auto last = first;
        bool all_inside = true;
        for (; last < aadhaars.size() && aadhaars[last].start < card.end; ++last)
            all_inside = all_inside && aadhaars[last].start >= card.start && aadhaars[last].end <= card.end;
        if (all_inside)
            std::fill(inside_card.begin() + static_cast<std::ptrdiff_t>(first),
                inside_card.begin() + static_cast<std::ptrdiff_t>(last), true);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < aadhaars.size(); ++i) {
        if (!inside_card[i])
            aadhaars[kept++] = aadhaars[i];
    }
    aadhaars.resize(kept);
}

} // namespace

Result<std::vector<PiiSpan>> pii::scan_pii_and_secrets_with_limits(std::string_view text, MatchLimits const& limits)
{
    std::vector<PiiSpan> spans;
    if (text.empty())
        return spans;
    auto normalized = TRY_PREFIXED(incomplete_prefix, NormalizedText::create(text));
    auto subject = normalized.text();
    if (subject.empty())
        return spans;
    auto const* finders = TRY_PREFIXED(incomplete_prefix, RuleFinders::instance());
    auto matcher = TRY_PREFIXED(incomplete_prefix, Matcher::create(limits));

    auto index = finders->index(subject);
    RuleRegions regions;
    TRY_PREFIXED(incomplete_prefix, finders->find_all(index, matcher, regions));

    // Accepted findings stay sorted by start. One rule's matches never
    // overlap each other and come in text order, so each is checked against
    // the earlier rules' findings with a cursor that only moves forward, and
    // the rule's findings are merged in once the rule is done.
    std::vector<Accepted> accepted;
    auto const& rules = pii_rules();
    auto candidates_of = [&](std::size_t rule_index, std::vector<Candidate>& out) {
        out.clear();
        auto validator = rules[rule_index].validator;
        std::size_t cursor = 0;
        for (auto const& region : regions[rule_index]) {
            std::uint64_t start = normalized.input_start(region.start);
            std::uint64_t end = normalized.input_end(region.end - 1);
            // Skip the findings that end before this match; the next one
            // that does not decides whether they overlap.
            while (cursor < accepted.size() && accepted[cursor].end <= start)
                ++cursor;
            if (cursor < accepted.size() && accepted[cursor].start < end)
                continue;
            auto matched = subject.substr(region.start, region.end - region.start);
            auto trimmed = trimmed_of_white_space(matched);
            if (names_reserved_domain(trimmed))
                continue;
            // Numbers with "555-" are the film-and-fiction telephone range.
            if (trimmed.size() < 17 && trimmed.find("555-") != std::string_view::npos)
                continue;
            if (!passes_validator(validator, matched))
                continue;
            out.push_back({ start, end, region });
        }
    };

    std::vector<Candidate> candidates;
    std::vector<Candidate> cards;
    std::vector<Accepted> merged;
    for (std::size_t rule_index = 0; rule_index < rules.size(); ++rule_index) {
        candidates_of(rule_index, candidates);
        if (rule_index == aadhaar_rule) {
            candidates_of(card_rule, cards);
            make_way_for_cards(candidates, cards);
        }
        if (candidates.empty())
            continue;
        merged.clear();
        merged.reserve(accepted.size() + candidates.size());
        auto category = rules[rule_index].category;
        auto next = accepted.begin();
        for (auto const& candidate : candidates) {
            while (next != accepted.end() && next->start < candidate.start)
                merged.push_back(*next++);
            auto matched = subject.substr(candidate.region.start, candidate.region.end - candidate.region.start);
            merged.push_back({ candidate.start, candidate.end, rule_index, fingerprint_of(category, matched) });
        }
        merged.insert(merged.end(), next, accepted.end());
        std::swap(accepted, merged);
    }

    // Starts are distinct (spans are non-empty and never overlap), so the
    // merged order is the stable order by start.
    spans.reserve(accepted.size());
    for (auto const& finding : accepted) {
        spans.push_back({ std::string(rules[finding.rule].category), std::string(finding.fingerprint.text()),
            finding.start, finding.end });
    }
    return spans;
}

Result<std::vector<PiiSpan>> scan_pii_and_secrets(std::string_view text)
{
    return pii::scan_pii_and_secrets_with_limits(text, pii::MatchLimits {});
}

std::string redact_text(std::string_view text, std::vector<PiiSpan> const& spans)
{
    if (text.empty() || spans.empty())
        return std::string(text);
    std::vector<PiiSpan const*> ordered;
    ordered.reserve(spans.size());
    for (auto const& span : spans)
        ordered.push_back(&span);
    std::stable_sort(ordered.begin(), ordered.end(),
        [](PiiSpan const* a, PiiSpan const* b) { return a->start_byte < b->start_byte; });

    std::string out;
    out.reserve(text.size());
    std::uint64_t cursor = 0;
    for (auto const* span : ordered) {
        bool usable = span->start_byte >= cursor && span->end_byte <= text.size() && span->start_byte < span->end_byte
            && is_character_boundary(text, span->start_byte) && is_character_boundary(text, span->end_byte);
        if (!usable)
            continue;
        out.append(text.substr(cursor, span->start_byte - cursor));
        out.push_back('[');
        for (char c : span->category)
            out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        out.append("_REDACTED]");
        cursor = span->end_byte;
    }
    out.append(text.substr(cursor));
    return out;
}

} // namespace dovoz
