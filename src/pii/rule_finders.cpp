#include "pii/rule_finders.h"

#include <string>

namespace dovoz::pii {

namespace {

constexpr auto npos = std::string_view::npos;

bool is_ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool is_ascii_word(unsigned char c) { return is_ascii_alnum(c) || c == '_'; }
bool is_capital(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
bool is_base64url(unsigned char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }
bool in_upi_local_part(unsigned char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; }
bool in_email_local_part(unsigned char c)
{
    return is_ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

unsigned char byte_at(std::string_view text, std::size_t index) { return static_cast<unsigned char>(text[index]); }

std::size_t character_length_at(std::string_view text, std::size_t index)
{
    std::size_t end = index + 1;
    while (end < text.size() && is_continuation(byte_at(text, end)))
        ++end;
    return end - index;
}

// Where \b at index is decided by ASCII alone: false when it provably does
// not hold, true when it may (the engine then judges).
bool may_be_word_boundary(std::string_view text, std::size_t index)
{
    if (index == 0 || index >= text.size())
        return true;
    auto before = byte_at(text, index - 1);
    auto at = byte_at(text, index);
    if (before >= 0x80 || at >= 0x80)
        return true;
    return is_ascii_word(before) != is_ascii_word(at);
}

} // namespace

// Besides each rule's pattern as written, compiled anchored where the search
// tries chosen start points, the patterns of the parts that decide whether
// a whole stretch of text can hold a match at all.
struct RuleFinders::Patterns {
    Pattern private_key_begin;
    Pattern private_key_end;
    Pattern jwt;
    Pattern jwt_tail;
    Pattern api_key;
    Pattern gstin;
    Pattern pan;
    Pattern ifsc;
    Pattern aadhaar;
    Pattern credit_card;
    Pattern upi_id;
    Pattern upi_domain;
    Pattern email;
    Pattern email_domain;
    Pattern phone;
    Pattern password;
};

RuleFinders::RuleFinders(std::unique_ptr<Patterns> patterns) : m_patterns(std::move(patterns)) { }
RuleFinders::~RuleFinders() = default;

namespace {

Result<std::unique_ptr<RuleFinders::Patterns>> compile_patterns()
{
    auto const& rules = pii_rules();
    auto compile = [](std::string_view category, std::string_view source, bool anchored) -> Result<Pattern> {
        auto pattern = Pattern::compile(source, { .dot_all = false, .anchored = anchored });
        if (pattern.is_error())
            return pattern.error().with_prefix("the \"" + std::string(category) + "\" rule could not be compiled: ");
        return pattern;
    };
    auto as_written = [&](std::size_t rule, bool anchored) {
        return compile(rules[rule].category, rules[rule].pattern, anchored);
    };
    // The numeric rules resume right after the number they capture, so the
    // character they consume on each side may serve the next number too.
    // That is the same as requiring "no ASCII digit" around the number
    // without consuming it, which lets the engine start only at digits.
    return std::make_unique<RuleFinders::Patterns>(RuleFinders::Patterns {
        .private_key_begin = TRY(compile("private_key", "-----BEGIN (?:(?:RSA|EC|OPENSSH|PGP) )?PRIVATE KEY-----", true)),
        .private_key_end = TRY(compile("private_key", "-----END (?:(?:RSA|EC|OPENSSH|PGP) )?PRIVATE KEY-----", true)),
        .jwt = TRY(as_written(1, true)),
        .jwt_tail = TRY(compile("jwt", R"(\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)", true)),
        .api_key = TRY(as_written(2, true)),
        .gstin = TRY(as_written(3, true)),
        .pan = TRY(as_written(4, true)),
        .ifsc = TRY(as_written(5, true)),
        .aadhaar = TRY(compile("aadhaar", R"((?<![0-9])\d{4}[ -]?\d{4}[ -]?\d{4}(?![0-9]))", false)),
        .credit_card = TRY(compile("credit_card", R"((?<![0-9])(?:\d[ -]?){13,19}(?![0-9]))", false)),
        .upi_id = TRY(as_written(8, true)),
        .upi_domain = TRY(compile("upi_id", R"([A-Za-z0-9]{2,32}\b)", true)),
        .email = TRY(as_written(9, true)),
        .email_domain = TRY(compile("email", R"([A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", true)),
        .phone = TRY(compile("phone", R"((?<![0-9])(?:\+91[\s-]?)?[6-9]\d{4}[\s-]?\d{5}(?![0-9]))", false)),
        .password = TRY(as_written(11, false)),
    });
}

using Patterns = RuleFinders::Patterns;

// A PEM block is the first BEGIN line followed by some END line, up to the
// first END line after it (the lazy run in between).
Result<void> find_private_keys(Patterns const& patterns, std::string_view text, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    static constexpr std::string_view begin_marker = "-----BEGIN ";
    static constexpr std::string_view end_marker = "-----END ";
    std::size_t position = 0;
    while (true) {
        auto begin = text.find(begin_marker, position);
        if (begin == npos)
            return {};
        auto header = TRY(matcher.find(patterns.private_key_begin, text, begin));
        if (!header) {
            position = begin + 1;
            continue;
        }
        std::optional<std::size_t> block_end;
        for (auto from = header->end;;) {
            auto end = text.find(end_marker, from);
            if (end == npos)
                break;
            auto footer = TRY(matcher.find(patterns.private_key_end, text, end));
            if (footer) {
                block_end = footer->end;
                break;
            }
            from = end + 1;
        }
        // No END line after this header means none after any later one.
        if (!block_end)
            return {};
        out.push_back({ begin, *block_end });
        position = *block_end;
    }
}

// A token's first part runs from "eyJ" to the end of the base64url run that
// holds it, since a dot must follow and is not base64url. Every "eyJ" in one
// run therefore shares what follows the run, which is checked once.
Result<void> find_jwts(Patterns const& patterns, std::string_view text, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    std::size_t position = 0;
    std::size_t run_end = 0;
    bool tail_matches = false;
    while (true) {
        auto candidate = text.find("eyJ", position);
        if (candidate == npos)
            return {};
        if (candidate >= run_end) {
            run_end = candidate + 3;
            while (run_end < text.size() && is_base64url(byte_at(text, run_end)))
                ++run_end;
            tail_matches = TRY(matcher.find(patterns.jwt_tail, text, run_end)).has_value();
        }
        if (!tail_matches || run_end - candidate < 3 + 8) {
            position = run_end;
            continue;
        }
        auto match = TRY(matcher.find(patterns.jwt, text, candidate));
        if (match) {
            out.push_back({ match->start, match->end });
            position = match->end;
        } else {
            position = candidate + 1;
        }
    }
}

// Every key prefix starts with one of these pairs of letters.
bool may_start_key_prefix(unsigned char first, unsigned char second)
{
    switch (first) {
    case 's':
        return second == 'k';
    case 'g':
        return second == 'h' || second == 'i';
    case 'v':
        return second == 's';
    case 'A':
        return second == 'I' || second == 'K';
    case 'x':
        return second == 'o';
    default:
        return false;
    }
}

Result<void> find_api_keys(Patterns const& patterns, std::string_view text, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (!may_start_key_prefix(byte_at(text, i), byte_at(text, i + 1)) || !may_be_word_boundary(text, i))
            continue;
        auto match = TRY(matcher.find(patterns.api_key, text, i));
        if (match) {
            out.push_back({ match->start, match->end });
            i = match->end - 1;
        }
    }
    return {};
}

// GSTIN, PAN and IFSC each hold a maximal run of exactly five or four
// capitals at a known place: after two digits, at the start, at the start.
enum class CapitalRunPlace { after_two_characters, at_start };

Result<void> find_by_capital_run(Pattern const& pattern, std::size_t run_length, CapitalRunPlace place,
    SubjectIndex& index, Matcher& matcher, std::vector<MatchRegion>& out)
{
    auto text = index.subject();
    std::size_t position = 0;
    for (auto const& run : index.short_capital_runs()) {
        if (run.length != run_length)
            continue;
        auto start = run.start;
        if (place == CapitalRunPlace::after_two_characters) {
            // The match starts two characters (of any width) before the run.
            int stepped = 0;
            while (stepped < 2 && start > 0) {
                --start;
                while (start > 0 && is_continuation(byte_at(text, start)))
                    --start;
                ++stepped;
            }
            if (stepped < 2)
                continue;
        }
        if (start < position)
            continue;
        auto match = TRY(matcher.find(pattern, text, start));
        if (match) {
            out.push_back({ match->start, match->end });
            position = match->end;
        }
    }
    return {};
}

// For the numeric rules: the lookaround form searched from just past the
// character that follows the previous number.
Result<void> find_numbers(Pattern const& pattern, std::string_view text, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    std::size_t position = 0;
    while (position < text.size()) {
        auto match = TRY(matcher.find(pattern, text, position));
        if (!match)
            return {};
        out.push_back({ match->start, match->end });
        if (match->end >= text.size())
            return {};
        position = match->end + character_length_at(text, match->end);
    }
    return {};
}

// The two rules around an "@". The local part is a run of its characters
// that must reach the "@" (which it cannot hold), so only that run can start
// a match, and whether the part after the "@" matches does not depend on
// where in the run the match starts. Each "@" is therefore checked once,
// then the first start in its run at a word boundary is the match.
struct AtSignRule {
    Pattern const& whole;
    Pattern const& after_at;
    bool (*in_local_part)(unsigned char);
    std::size_t minimum_local_length;
};

Result<void> find_around_at_signs(AtSignRule const& rule, std::string_view text, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    std::size_t position = 0;
    while (true) {
        auto at = text.find('@', position);
        if (at == npos)
            return {};
        auto run_start = at;
        while (run_start > position && rule.in_local_part(byte_at(text, run_start - 1)))
            --run_start;
        bool found = false;
        if (at - run_start >= rule.minimum_local_length
            && TRY(matcher.find(rule.after_at, text, at + 1)).has_value()) {
            for (auto start = run_start; start + rule.minimum_local_length <= at; ++start) {
                if (!may_be_word_boundary(text, start))
                    continue;
                auto match = TRY(matcher.find(rule.whole, text, start));
                if (match) {
                    out.push_back({ match->start, match->end });
                    position = match->end;
                    found = true;
                    break;
                }
            }
        }
        if (!found)
            position = at + 1;
    }
}

Result<void> find_successive(Pattern const& pattern, std::string_view text, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    std::size_t position = 0;
    while (position <= text.size()) {
        auto match = TRY(matcher.find(pattern, text, position));
        if (!match)
            return {};
        if (match->has_group())
            out.push_back({ match->group_start, match->group_end });
        else
            out.push_back({ match->start, match->end });
        if (match->end == match->start) {
            if (match->end >= text.size())
                return {};
            position = match->end + character_length_at(text, match->end);
        } else {
            position = match->end;
        }
    }
    return {};
}

} // namespace

std::vector<SubjectIndex::Run> const& SubjectIndex::short_capital_runs()
{
    if (m_capital_runs)
        return *m_capital_runs;
    auto& runs = m_capital_runs.emplace();
    auto text = m_subject;
    for (std::size_t i = 0; i < text.size();) {
        if (!is_capital(byte_at(text, i))) {
            ++i;
            continue;
        }
        auto end = i + 1;
        while (end < text.size() && is_capital(byte_at(text, end)))
            ++end;
        if (end - i == 4 || end - i == 5)
            runs.push_back({ i, end - i });
        i = end;
    }
    return runs;
}

Result<RuleFinders const*> RuleFinders::instance()
{
    // Compiled once per process (a function-local static is initialised by
    // exactly one thread); compiled patterns are read-only from then on.
    static auto const compiled = []() -> Result<std::shared_ptr<RuleFinders const>> {
        auto patterns = TRY(compile_patterns());
        return std::make_shared<RuleFinders const>(std::move(patterns));
    }();
    if (compiled.is_error())
        return compiled.error();
    return compiled.value().get();
}

Result<void> RuleFinders::find(std::size_t rule_index, SubjectIndex& index, Matcher& matcher,
    std::vector<MatchRegion>& out) const
{
    auto const& p = *m_patterns;
    auto text = index.subject();
    switch (rule_index) {
    case 0:
        return find_private_keys(p, text, matcher, out);
    case 1:
        return find_jwts(p, text, matcher, out);
    case 2:
        return find_api_keys(p, text, matcher, out);
    case 3:
        return find_by_capital_run(p.gstin, 5, CapitalRunPlace::after_two_characters, index, matcher, out);
    case 4:
        return find_by_capital_run(p.pan, 5, CapitalRunPlace::at_start, index, matcher, out);
    case 5:
        return find_by_capital_run(p.ifsc, 4, CapitalRunPlace::at_start, index, matcher, out);
    case 6:
        return find_numbers(p.aadhaar, text, matcher, out);
    case 7:
        return find_numbers(p.credit_card, text, matcher, out);
    case 8:
        return find_around_at_signs({ p.upi_id, p.upi_domain, in_upi_local_part, 2 }, text, matcher, out);
    case 9:
        return find_around_at_signs({ p.email, p.email_domain, in_email_local_part, 1 }, text, matcher, out);
    case 10:
        return find_numbers(p.phone, text, matcher, out);
    case 11:
        return find_successive(p.password, text, matcher, out);
    default:
        return Error("there is no scanner rule " + std::to_string(rule_index));
    }
}

} // namespace dovoz::pii
