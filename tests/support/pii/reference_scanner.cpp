#include "support/pii/reference_scanner.h"

#include "pii/normalized_text.h"
#include "pii/regex.h"
#include "pii/rules.h"
#include "platform/crypto.h"

#include <algorithm>
#include <memory>

namespace dovoz::test_support {

namespace {

struct DenseNormalized {
    std::string text;
    std::vector<std::size_t> start_of;
    std::vector<std::size_t> end_of;
};

// Returns false for text that is not valid UTF-8.
bool normalize_densely(std::string_view input, DenseNormalized& out)
{
    for (std::size_t i = 0; i < input.size();) {
        auto decoded = pii::decode_utf8(input.substr(i));
        if (decoded.length == 0)
            return false;
        auto cp = decoded.code_point;
        std::string produced;
        bool drop = cp == 0xAD || cp == 0x180E || (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || cp == 0xFEFF;
        if (drop) {
        } else if ((cp >= 0x2010 && cp <= 0x2015) || cp == 0x2212) {
            produced = "-";
        } else if (cp == 0x3000) {
            produced = " ";
        } else if (cp >= 0xFF01 && cp <= 0xFF5E) {
            produced = std::string(1, static_cast<char>(cp - 0xFEE0));
        } else {
            produced = std::string(input.substr(i, decoded.length));
        }
        for (char c : produced) {
            out.text.push_back(c);
            out.start_of.push_back(i);
            out.end_of.push_back(i + decoded.length);
        }
        i += decoded.length;
    }
    return true;
}

struct CompiledRule {
    pii::PiiRule rule;
    pii::Pattern pattern;
};

std::vector<CompiledRule> const* compiled_rules()
{
    static auto const rules = [] {
        auto compiled = std::make_unique<std::vector<CompiledRule>>();
        for (auto const& rule : pii::pii_rules()) {
            auto pattern = pii::Pattern::compile(rule.pattern, { .dot_all = rule.dot_all, .anchored = false });
            if (pattern.is_error())
                return std::unique_ptr<std::vector<CompiledRule>>();
            compiled->push_back({ rule, pattern.release_value() });
        }
        return compiled;
    }();
    return rules.get();
}

std::size_t character_length_at(std::string_view text, std::size_t index)
{
    std::size_t end = index + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return end - index;
}

// Every match of one rule as written that passes the checks against the
// findings so far, with the matched text of the normalised copy.
struct RowCandidate {
    PiiSpan span;
    std::string region;
};

Result<std::vector<RowCandidate>> row_candidates(CompiledRule const& compiled, DenseNormalized const& normalized,
    std::vector<PiiSpan> const& spans, pii::Matcher& matcher)
{
    auto const& [rule, pattern] = compiled;
    std::string_view subject = normalized.text;
    std::vector<RowCandidate> candidates;
    std::size_t position = 0;
    while (position <= subject.size()) {
        auto found = TRY(matcher.find(pattern, subject, position));
        if (!found)
            break;
        auto region_start = found->has_group() ? found->group_start : found->start;
        auto region_end = found->has_group() ? found->group_end : found->end;
        auto next = rule.resumes_after_group && found->has_group() ? found->group_end : found->end;
        if (next == found->start)
            next = found->end < subject.size() ? found->end + character_length_at(subject, found->end)
                                               : subject.size() + 1;
        position = next;

        std::uint64_t start = normalized.start_of[region_start];
        std::uint64_t end = normalized.end_of[region_end - 1];
        bool overlaps = std::any_of(spans.begin(), spans.end(),
            [&](PiiSpan const& span) { return span.start_byte < end && start < span.end_byte; });
        if (overlaps)
            continue;
        auto region = subject.substr(region_start, region_end - region_start);
        auto trimmed = pii::trim_unicode_white_space(region);
        bool reserved = false;
        for (auto domain : { "@example.com", "@example.org", "@example.net", "@test.invalid" })
            reserved = reserved || trimmed.find(domain) != std::string_view::npos;
        if (reserved)
            continue;
        if (trimmed.size() < 17 && trimmed.find("555-") != std::string_view::npos)
            continue;
        if (!pii::passes_validator(rule.validator, region))
            continue;
        candidates.push_back({ { std::string(rule.category), "", start, end }, std::string(region) });
    }
    return candidates;
}

bool overlaps(PiiSpan const& a, PiiSpan const& b) { return a.start_byte < b.end_byte && b.start_byte < a.end_byte; }

bool inside(PiiSpan const& inner, PiiSpan const& outer)
{
    return inner.start_byte >= outer.start_byte && inner.end_byte <= outer.end_byte;
}

} // namespace

Result<std::vector<PiiSpan>> reference_scan_pii_and_secrets(std::string_view text)
{
    std::vector<PiiSpan> spans;
    DenseNormalized normalized;
    if (!normalize_densely(text, normalized))
        return Error("not valid UTF-8");
    if (text.empty() || normalized.text.empty())
        return spans;
    auto const* rules = compiled_rules();
    if (!rules)
        return Error("a rule did not compile");
    auto matcher = TRY(pii::Matcher::create());

    for (std::size_t row = 0; row < rules->size(); ++row) {
        auto candidates = TRY(row_candidates((*rules)[row], normalized, spans, matcher));
        if (row == pii::aadhaar_rule) {
            // An Aadhaar number inside a card that the card row would report
            // makes way for the card, unless another Aadhaar number only
            // partly overlaps that card.
            auto cards = TRY(row_candidates((*rules)[pii::card_rule], normalized, spans, matcher));
            std::vector<RowCandidate> kept;
            for (auto const& aadhaar : candidates) {
                bool makes_way = std::any_of(cards.begin(), cards.end(), [&](RowCandidate const& card) {
                    if (!inside(aadhaar.span, card.span))
                        return false;
                    return std::none_of(candidates.begin(), candidates.end(), [&](RowCandidate const& other) {
                        return overlaps(other.span, card.span) && !inside(other.span, card.span);
                    });
                });
                if (!makes_way)
                    kept.push_back(aadhaar);
            }
            candidates = std::move(kept);
        }
        for (auto& candidate : candidates) {
            auto digest = sha256_hex(candidate.span.category + ":" + candidate.region);
            candidate.span.fingerprint = "sha256_" + digest.substr(0, 12);
            spans.push_back(std::move(candidate.span));
        }
    }
    std::stable_sort(spans.begin(), spans.end(),
        [](PiiSpan const& a, PiiSpan const& b) { return a.start_byte < b.start_byte; });
    return spans;
}

} // namespace dovoz::test_support
