#include "pii/rule_finders.h"

#include "pii/normalized_text.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace dovoz::pii {

namespace {

constexpr auto npos = std::string_view::npos;

constexpr bool is_ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
constexpr bool is_ascii_word(unsigned char c) { return is_ascii_alnum(c) || c == '_'; }
constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_capital(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
bool is_base64url(unsigned char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }
using ByteSet = std::array<bool, 256>;

constexpr ByteSet byte_set(std::string_view extra)
{
    ByteSet set {};
    for (int c = 0; c < 256; ++c)
        set[static_cast<std::size_t>(c)] = is_ascii_alnum(static_cast<unsigned char>(c));
    for (char c : extra)
        set[static_cast<unsigned char>(c)] = true;
    return set;
}

// The characters of the local parts, [A-Za-z0-9._-] and [A-Za-z0-9._%+-].
constexpr ByteSet upi_local_part = byte_set("._-");
constexpr ByteSet email_local_part = byte_set("._%+-");

unsigned char byte_at(std::string_view text, std::size_t index) { return static_cast<unsigned char>(text[index]); }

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
    CharacterTables tables;
    Pattern private_key_begin;
    Pattern private_key_end;
    Pattern word_boundary;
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

using Patterns = RuleFinders::Patterns;

Result<std::unique_ptr<Patterns>> compile_patterns()
{
    auto const& rules = pii_rules();
    auto compile = [](std::string_view category, std::string_view source) -> Result<Pattern> {
        auto pattern = Pattern::compile(source, { .dot_all = false, .anchored = true });
        if (pattern.is_error())
            return pattern.error().with_prefix("the \"" + std::string(category) + "\" rule could not be compiled: ");
        return pattern;
    };
    auto as_written = [&](std::size_t rule) { return compile(rules[rule].category, rules[rule].pattern); };
    auto tables = TRY_PREFIXED("the character tables could not be built: ", CharacterTables::from_engine());
    // The numeric rules resume right after the number they capture, so the
    // character they consume on each side may serve the next number too.
    // That is the same as requiring "no ASCII digit" on each side without
    // consuming it, tried only where a number may start.
    return std::make_unique<Patterns>(Patterns {
        .tables = std::move(tables),
        .private_key_begin = TRY(compile("private_key", "-----BEGIN (?:(?:RSA|EC|OPENSSH|PGP) )?PRIVATE KEY-----")),
        .private_key_end = TRY(compile("private_key", "-----END (?:(?:RSA|EC|OPENSSH|PGP) )?PRIVATE KEY-----")),
        .word_boundary = TRY(compile("jwt", R"(\b)")),
        .gstin = TRY(as_written(3)),
        .pan = TRY(as_written(4)),
        .ifsc = TRY(as_written(5)),
        .aadhaar = TRY(compile("aadhaar", R"((?<![0-9])\d{4}[ -]?\d{4}[ -]?\d{4}(?![0-9]))")),
        .credit_card = TRY(compile("credit_card", R"((?<![0-9])(?:\d[ -]?){13,19}(?![0-9]))")),
        .upi_id = TRY(as_written(8)),
        .upi_domain = TRY(compile("upi_id", R"([A-Za-z0-9]{2,32}\b)")),
        .email = TRY(as_written(9)),
        .email_domain = TRY(compile("email", R"([A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)")),
        .phone = TRY(compile("phone", R"((?<![0-9])(?:\+91[\s-]?)?[6-9]\d{4}[\s-]?\d{5}(?![0-9]))")),
        .password = TRY(as_written(11)),
    });
}

// Tries an anchored pattern at each candidate start at or after the end of
// the previous match. Candidates must include every place a match can start;
// may_start may rule out a candidate only where the pattern provably fails.
template<typename Candidates, typename StartOf, typename MayStart>
Result<void> find_at_candidates(Pattern const& pattern, std::string_view text, Candidates const& candidates,
    StartOf start_of, MayStart may_start, Matcher& matcher, std::vector<MatchRegion>& out)
{
    std::size_t position = 0;
    for (auto const& candidate : candidates) {
        auto start = start_of(candidate);
        if (start < position || !may_start(candidate))
            continue;
        auto match = TRY(matcher.find(pattern, text, start));
        if (!match)
            continue;
        if (match->has_group())
            out.push_back({ match->group_start, match->group_end });
        else
            out.push_back({ match->start, match->end });
        position = match->end;
    }
    return {};
}

constexpr auto same_position = [](std::size_t position) { return position; };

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

// Whether \b holds at index, as the engine sees it: settled here when the
// characters on both sides are ASCII, asked of the engine otherwise.
class WordBoundaries {
public:
    WordBoundaries(Pattern const& boundary, std::string_view text, Matcher& matcher)
        : m_boundary(boundary)
        , m_text(text)
        , m_matcher(matcher)
    {
    }

    Result<bool> at(std::size_t index)
    {
        bool has_before = index > 0;
        bool has_after = index < m_text.size();
        if ((has_before && byte_at(m_text, index - 1) >= 0x80) || (has_after && byte_at(m_text, index) >= 0x80))
            return TRY(m_matcher.find(m_boundary, m_text, index)).has_value();
        bool before = has_before && is_ascii_word(byte_at(m_text, index - 1));
        bool after = has_after && is_ascii_word(byte_at(m_text, index));
        return before != after;
    }

private:
    Pattern const& m_boundary;
    std::string_view m_text;
    Matcher& m_matcher;
};

std::size_t base64url_run_end(std::string_view text, std::size_t start)
{
    while (start < text.size() && is_base64url(byte_at(text, start)))
        ++start;
    return start;
}

// "[A-Za-z0-9_-]{minimum,}\b" from start: the greedy run gives back
// characters from its end until a word boundary follows. npos when none.
Result<std::size_t> run_then_boundary(std::string_view text, std::size_t start, std::size_t minimum,
    WordBoundaries& boundaries)
{
    for (auto end = base64url_run_end(text, start); end >= start + minimum; --end) {
        if (TRY(boundaries.at(end)))
            return end;
    }
    return npos;
}

// "\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b". The
// first two runs cannot give anything back, since a dot must follow each;
// only the last one can. Every "eyJ" in one run therefore shares what
// follows the run, which is checked once.
Result<void> find_jwts(Patterns const& patterns, SubjectIndex const& index, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    auto text = index.subject;
    WordBoundaries boundaries(patterns.word_boundary, text, matcher);
    // The end of the token whose first run ends at run_end, or npos.
    auto tail_end = [&](std::size_t run_end) -> Result<std::size_t> {
        if (run_end >= text.size() || text[run_end] != '.')
            return npos;
        auto second = run_end + 1;
        auto second_end = base64url_run_end(text, second);
        if (second_end - second < 8 || second_end >= text.size() || text[second_end] != '.')
            return npos;
        return run_then_boundary(text, second_end + 1, 8, boundaries);
    };
    std::size_t position = 0;
    std::size_t run_end = 0;
    std::size_t token_end = npos;
    for (auto candidate : index.token_starts) {
        if (candidate < position)
            continue;
        if (candidate >= run_end) {
            run_end = base64url_run_end(text, candidate + 3);
            token_end = TRY(tail_end(run_end));
        }
        if (token_end == npos || run_end - candidate < 3 + 8 || !TRY(boundaries.at(candidate)))
            continue;
        out.push_back({ candidate, token_end });
        position = token_end;
    }
    return {};
}

// "\b(?:sk_live_|...|sk-)[A-Za-z0-9_\-]{8,}\b": the prefixes in order, each
// given up for the next when its body has no word boundary to end at.
Result<void> find_api_keys(Patterns const& patterns, SubjectIndex const& index, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    static constexpr std::array<std::string_view, 15> prefixes = { "sk_live_", "sk_test_", "sk-proj-", "sk-ant-",
        "github_pat_", "vsl_live_", "vsl_test_", "AIza", "AKIA", "ghp_", "gho_", "xoxb-", "xoxp-", "xoxa-", "sk-" };
    auto text = index.subject;
    WordBoundaries boundaries(patterns.word_boundary, text, matcher);
    std::size_t position = 0;
    for (auto candidate : index.key_starts) {
        if (candidate < position || !TRY(boundaries.at(candidate)))
            continue;
        auto rest = text.substr(candidate);
        for (auto prefix : prefixes) {
            if (!rest.starts_with(prefix))
                continue;
            auto end = TRY(run_then_boundary(text, candidate + prefix.size(), 8, boundaries));
            if (end != npos) {
                out.push_back({ candidate, end });
                position = end;
                break;
            }
        }
    }
    return {};
}

// "pa" can only go on as "password" or "passwd" and "pw" as "pwd". Under
// Unicode case folding an "s" also matches the long s (U+017F, lead byte C5).
bool may_start_password(std::string_view text, std::size_t start)
{
    if (start + 2 >= text.size())
        return false;
    auto second = byte_at(text, start + 1) | 0x20;
    auto third = byte_at(text, start + 2);
    if (second == 'a')
        return (third | 0x20) == 's' || third == 0xC5;
    return (third | 0x20) == 'd';
}

bool may_be_digit_at(CharacterTables const& tables, std::string_view text, std::size_t index)
{
    if (index >= text.size())
        return false;
    auto c = byte_at(text, index);
    if (c < 0x80)
        return is_ascii_digit(c);
    return tables.may_be_digit(decode_utf8(text.substr(index)).code_point);
}

// GSTIN, PAN and IFSC each hold a maximal run of exactly five or four
// capitals: after two digits, at the start, at the start; and each begins
// at a word boundary.
Result<void> find_gstins(Patterns const& patterns, SubjectIndex const& index, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    auto text = index.subject;
    auto const& tables = patterns.tables;
    // The match would start two characters (of any width) before the run;
    // npos when there are fewer, or they cannot both be digits.
    auto start_of = [&](SubjectIndex::CapitalRun const& run) {
        auto start = run.start;
        for (int step = 0; step < 2; ++step) {
            if (start == 0)
                return npos;
            --start;
            while (start > 0 && is_continuation(byte_at(text, start)))
                --start;
            if (!may_be_digit_at(tables, text, start))
                return npos;
        }
        return start;
    };
    std::vector<SubjectIndex::CapitalRun> runs;
    for (auto const& run : index.capital_runs) {
        if (run.length == 5 && start_of(run) != npos && may_be_word_boundary(text, start_of(run)))
            runs.push_back(run);
    }
    return find_at_candidates(
        patterns.gstin, text, runs, start_of, [](auto const&) { return true; }, matcher, out);
}

// A PAN's five capitals are followed by a digit, an IFSC's four by "0".
Result<void> find_pans(Patterns const& patterns, SubjectIndex const& index, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    auto text = index.subject;
    return find_at_candidates(
        patterns.pan, text, index.capital_runs, [](auto const& run) { return run.start; },
        [&](SubjectIndex::CapitalRun const& run) {
            return run.length == 5 && may_be_word_boundary(text, run.start)
                && may_be_digit_at(patterns.tables, text, run.start + 5);
        },
        matcher, out);
}

Result<void> find_ifscs(Patterns const& patterns, SubjectIndex const& index, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    auto text = index.subject;
    return find_at_candidates(
        patterns.ifsc, text, index.capital_runs, [](auto const& run) { return run.start; },
        [&](SubjectIndex::CapitalRun const& run) {
            return run.length == 4 && run.start + 4 < text.size() && text[run.start + 4] == '0'
                && may_be_word_boundary(text, run.start);
        },
        matcher, out);
}

// The two rules around an "@". The local part is a run of its characters
// that must reach the "@" (which it cannot hold), so only that run can start
// a match, and whether the part after the "@" matches does not depend on
// where in the run the match starts. Each "@" is therefore checked once,
// then the first start in its run at a word boundary is the match.
struct AtSignRule {
    Pattern const& whole;
    Pattern const& after_at;
    ByteSet const& local_part;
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
        while (run_start > position && rule.local_part[byte_at(text, run_start - 1)])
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

Result<void> find_rule(Patterns const& p, std::size_t rule_index, SubjectIndex const& index, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    auto text = index.subject;
    switch (rule_index) {
    case 0:
        return find_private_keys(p, text, matcher, out);
    case 1:
        return find_jwts(p, index, matcher, out);
    case 2:
        return find_api_keys(p, index, matcher, out);
    case 3:
        return find_gstins(p, index, matcher, out);
    case 4:
        return find_pans(p, index, matcher, out);
    case 5:
        return find_ifscs(p, index, matcher, out);
    case 8:
        return find_around_at_signs({ p.upi_id, p.upi_domain, upi_local_part, 2 }, text, matcher, out);
    case 9:
        return find_around_at_signs({ p.email, p.email_domain, email_local_part, 1 }, text, matcher, out);
    case 11:
        return find_at_candidates(
            p.password, text, index.password_starts, same_position,
            [&](std::size_t start) { return may_start_password(text, start); }, matcher, out);
    default:
        return {};
    }
}

} // namespace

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

SubjectIndex RuleFinders::index(std::string_view subject) const
{
    return index_subject(subject, m_patterns->tables);
}

Result<void> RuleFinders::find_all(SubjectIndex const& index, Matcher& matcher, RuleRegions& out) const
{
    auto const& p = *m_patterns;
    auto const& rules = pii_rules();
    for (std::size_t rule_index = 0; rule_index < rules.size(); ++rule_index) {
        if (rule_index == aadhaar_rule) {
            // The three numeric rules share one walk over the number starts.
            NumberMatches numbers;
            TRY(find_numbers({ p.aadhaar, p.credit_card, p.phone }, p.tables, index, matcher, numbers));
            out[aadhaar_rule] = std::move(numbers.aadhaar);
            out[card_rule] = std::move(numbers.card);
            out[phone_rule] = std::move(numbers.phone);
            continue;
        }
        if (rule_index == card_rule || rule_index == phone_rule)
            continue;
        auto found = find_rule(p, rule_index, index, matcher, out[rule_index]);
        if (found.is_error())
            return found.error().with_prefix("the \"" + std::string(rules[rule_index].category) + "\" rule stopped: ");
    }
    return {};
}

} // namespace dovoz::pii
