#include "pii/scanner.h"

#include "pii/normalized_text.h"
#include "pii/rule_finders.h"
#include "pii/rules.h"
#include "pii/scan_with_limits.h"
#include "platform/crypto.h"

#include <algorithm>
#include <array>
#include <map>

namespace dovoz {

namespace {

constexpr std::string_view incomplete_prefix = "The personal-data scan did not finish: ";

// Accepted spans never overlap, so ordering them by start lets each new
// candidate be checked against its two neighbours only.
class AcceptedRanges {
public:
    [[nodiscard]] bool overlaps(std::uint64_t start, std::uint64_t end) const
    {
        auto next = m_ranges.lower_bound(start);
        if (next != m_ranges.end() && next->first < end)
            return true;
        if (next != m_ranges.begin() && std::prev(next)->second > start)
            return true;
        return false;
    }

    void add(std::uint64_t start, std::uint64_t end) { m_ranges.emplace(start, end); }

private:
    std::map<std::uint64_t, std::uint64_t> m_ranges;
};

// Addresses at the documentation and test domains reserved by RFC 2606 are
// examples, not someone's data.
bool names_reserved_domain(std::string_view text)
{
    static constexpr std::array<std::string_view, 4> reserved
        = { "@example.com", "@example.org", "@example.net", "@test.invalid" };
    return std::any_of(reserved.begin(), reserved.end(),
        [&](std::string_view domain) { return text.find(domain) != std::string_view::npos; });
}

std::string fingerprint_of(std::string_view category, std::string_view region)
{
    std::string input;
    input.reserve(category.size() + 1 + region.size());
    input.append(category).append(":").append(region);
    return "sha256_" + sha256_hex(input).substr(0, 12);
}

bool is_character_boundary(std::string_view text, std::uint64_t offset)
{
    return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

} // namespace

OrderedJson to_json(PiiSpan const& span)
{
    OrderedJson json = OrderedJson::object();
    json["category"] = span.category;
    json["fingerprint"] = span.fingerprint;
    json["start_byte"] = span.start_byte;
    json["end_byte"] = span.end_byte;
    return json;
}

OrderedJson to_json(std::vector<PiiSpan> const& spans)
{
    OrderedJson json = OrderedJson::array();
    for (auto const& span : spans)
        json.push_back(to_json(span));
    return json;
}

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

    SubjectIndex index(subject);
    AcceptedRanges accepted;
    std::vector<MatchRegion> regions;
    auto const& rules = pii_rules();
    for (std::size_t rule_index = 0; rule_index < rules.size(); ++rule_index) {
        auto const& rule = rules[rule_index];
        regions.clear();
        auto searched = finders->find(rule_index, index, matcher, regions);
        if (searched.is_error()) {
            return Error(std::string(incomplete_prefix) + "the \"" + std::string(rule.category)
                + "\" rule stopped: " + searched.error_text());
        }
        for (auto const& region : regions) {
            std::uint64_t start = normalized.input_start(region.start);
            std::uint64_t end = normalized.input_end(region.end - 1);
            if (accepted.overlaps(start, end))
                continue;
            auto matched = subject.substr(region.start, region.end - region.start);
            auto trimmed = trim_unicode_white_space(matched);
            if (names_reserved_domain(trimmed))
                continue;
            // Numbers with "555-" are the film-and-fiction telephone range.
            if (trimmed.size() < 17 && trimmed.find("555-") != std::string_view::npos)
                continue;
            if (!passes_validator(rule.validator, matched))
                continue;
            spans.push_back({ std::string(rule.category), fingerprint_of(rule.category, matched), start, end });
            accepted.add(start, end);
        }
    }
    std::stable_sort(spans.begin(), spans.end(),
        [](PiiSpan const& a, PiiSpan const& b) { return a.start_byte < b.start_byte; });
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
