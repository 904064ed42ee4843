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

// The indexing pass reads each byte with the class of the byte before it.
enum ByteClass : std::uint8_t {
    other_class,     // ASCII, not a word character; also the start of the text.
    word_class,      // ASCII word character other than a digit or capital.
    digit_class,     // ASCII 0 to 9.
    capital_class,   // A to Z.
    non_ascii_class, // Any byte of a multibyte character.
    class_count,
};

// Events a byte raises given the class before it.
enum IndexEvent : std::uint8_t {
    number_event = 1,    // A digit, a "+" or a character that may be a digit, not after a digit.
    capital_event = 2,   // A capital not after a capital.
    key_event = 4,       // sk, gh, gi, vs, xo, AI, AK at a word start.
    token_event = 8,     // ey (of "eyJ") at a word start.
    password_event = 16, // p or P, then a or w in either case, at a word start.
};

constexpr ByteClass class_of(unsigned char c)
{
    if (c >= 0x80)
        return non_ascii_class;
    if (is_ascii_digit(c))
        return digit_class;
    if (is_capital(c))
        return capital_class;
    if (is_ascii_word(c))
        return word_class;
    return other_class;
}

// Which code points \d matches, as the engine sees them.
class DecimalDigits {
public:
    static Result<DecimalDigits> from_engine();
    // False only when the engine's \d certainly does not match code_point.
    [[nodiscard]] bool may_match(char32_t code_point) const;

private:
    DecimalDigits() = default;
    // One bit per code point below table_end; the rest count as digits.
    static constexpr char32_t table_end = 0x20000;
    std::vector<std::uint64_t> m_bits;
};

Result<DecimalDigits> DecimalDigits::from_engine()
{
    // Ask the engine itself which characters its \d takes, so the table can
    // never disagree with the patterns.
    auto digit = TRY(Pattern::compile(R"(\d)"));
    auto matcher = TRY(Matcher::create());
    std::string all;
    all.reserve(4 * table_end);
    for (char32_t c = 0x80; c < table_end; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (c < 0x800) {
            all += static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            all += static_cast<char>(0xE0 | (c >> 12));
            all += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            all += static_cast<char>(0xF0 | (c >> 18));
            all += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            all += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        all += static_cast<char>(0x80 | (c & 0x3F));
    }
    DecimalDigits digits;
    digits.m_bits.assign(table_end / 64, 0);
    for (char32_t c = '0'; c <= '9'; ++c)
        digits.m_bits[c / 64] |= std::uint64_t { 1 } << (c % 64);
    for (std::size_t position = 0;;) {
        auto match = TRY(matcher.find(digit, all, position));
        if (!match)
            break;
        auto code_point = decode_utf8(std::string_view(all).substr(match->start)).code_point;
        digits.m_bits[code_point / 64] |= std::uint64_t { 1 } << (code_point % 64);
        position = match->end;
    }
    return digits;
}

bool DecimalDigits::may_match(char32_t code_point) const
{
    if (code_point >= table_end)
        return true;
    return (m_bits[code_point / 64] >> (code_point % 64)) & 1;
}

// The lookup tables of the indexing pass.
struct IndexTables {
    std::array<ByteClass, 256> classes {};
    // The events a byte may raise, by that byte and the next one: what a
    // byte is, the word-start pairs, and the first two bytes of a multibyte
    // character that may be a digit.
    std::array<std::uint8_t, 256 * 256> pairs {};
    // Which of them count after a byte of each class: word starts only
    // after a non-word character (or one whose kind ASCII cannot tell),
    // numbers only where no ASCII digit comes before, capitals only at the
    // start of a run.
    std::array<std::uint8_t, class_count> allowed_after {};

    explicit IndexTables(DecimalDigits const& digits);
};

IndexTables::IndexTables(DecimalDigits const& digits)
{
    for (int c = 0; c < 256; ++c)
        classes[static_cast<std::size_t>(c)] = class_of(static_cast<unsigned char>(c));
    for (std::size_t before = 0; before < class_count; ++before) {
        std::uint8_t mask = 0;
        if (before == other_class || before == non_ascii_class)
            mask |= key_event | token_event | password_event;
        if (before != digit_class)
            mask |= number_event;
        if (before != capital_class)
            mask |= capital_event;
        allowed_after[before] = mask;
    }
    for (int c = 0; c < 256; ++c) {
        auto byte = static_cast<unsigned char>(c);
        std::uint8_t raised = 0;
        if (is_ascii_digit(byte) || byte == '+')
            raised |= number_event;
        if (is_capital(byte))
            raised |= capital_event;
        for (int next = 0; next < 256; ++next)
            pairs[static_cast<std::size_t>(c) * 256 + static_cast<std::size_t>(next)] = raised;
    }
    auto pair = [&](unsigned char first, unsigned char second, std::uint8_t event) {
        pairs[first * 256u + second] |= event;
    };
    for (auto key : { "sk", "gh", "gi", "vs", "xo", "AI", "AK" })
        pair(static_cast<unsigned char>(key[0]), static_cast<unsigned char>(key[1]), key_event);
    pair('e', 'y', token_event);
    for (unsigned char first : { 'p', 'P' }) {
        for (unsigned char second : { 'a', 'A', 'w', 'W' })
            pair(first, second, password_event);
    }
    // A lead byte and the byte after it fix a block of 64 code points (4096
    // for four-byte characters); mark the blocks that hold any digit.
    for (unsigned lead = 0xC2; lead <= 0xF4; ++lead) {
        for (unsigned second = 0x80; second <= 0xBF; ++second) {
            char32_t first_code_point;
            char32_t block_size;
            if (lead < 0xE0) {
                first_code_point = ((lead & 0x1F) << 6) | (second & 0x3F);
                block_size = 1;
            } else if (lead < 0xF0) {
                first_code_point = ((lead & 0x0F) << 12) | ((second & 0x3F) << 6);
                block_size = 64;
            } else {
                first_code_point = ((lead & 0x07) << 18) | ((second & 0x3F) << 12);
                block_size = 4096;
            }
            for (char32_t code_point = first_code_point; code_point < first_code_point + block_size; ++code_point) {
                if (digits.may_match(code_point)) {
                    pair(static_cast<unsigned char>(lead), static_cast<unsigned char>(second), number_event);
                    break;
                }
            }
        }
    }
}

// Sixteen bytes in a GCC and Clang vector, which both compilers turn into
// SSE2 or NEON instructions.
using ByteBlock = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t block_size = sizeof(ByteBlock);

ByteBlock load_block(unsigned char const* bytes)
{
    ByteBlock block;
    std::memcpy(&block, bytes, sizeof block);
    return block;
}

ByteBlock equal(ByteBlock block, std::uint8_t value) { return reinterpret_cast<ByteBlock>(block == value); }

ByteBlock in_range(ByteBlock block, std::uint8_t low, std::uint8_t high)
{
    return reinterpret_cast<ByteBlock>(static_cast<ByteBlock>(block - low) <= static_cast<std::uint8_t>(high - low));
}

// Whether any of the sixteen bytes from bytes[0] may raise an event; reads
// one byte before and one after the block. Never false where the per-byte
// pass would record something, though it may be true where it would not.
bool block_may_raise_events(unsigned char const* bytes)
{
    auto before = load_block(bytes - 1);
    auto current = load_block(bytes);
    auto next = load_block(bytes + 1);
    auto current_digit = in_range(current, '0', '9');
    auto before_digit = in_range(before, '0', '9');
    auto current_capital = in_range(current, 'A', 'Z');
    auto before_capital = in_range(before, 'A', 'Z');
    auto next_capital = in_range(next, 'A', 'Z');
    auto before_word = in_range(before | 0x20, 'a', 'z') | before_digit | equal(before, '_');
    auto next_folded = next | 0x20;
    auto password_second = equal(next_folded, 'a') | equal(next_folded, 'w');

    auto numbers = (current_digit & ~before_digit) | equal(current, '+') | in_range(current, 0xC0, 0xFF);
    // Capitals count where a run of two or more starts (the runs we keep are
    // four or five long, and AI and AK are capital pairs) or "Pa", "Pw".
    auto capitals = current_capital & ~before_capital & (next_capital | (equal(current, 'P') & password_second));
    auto pairs = (equal(current, 's') & equal(next, 'k')) | (equal(current, 'g') & (equal(next, 'h') | equal(next, 'i')))
        | (equal(current, 'v') & equal(next, 's')) | (equal(current, 'x') & equal(next, 'o'))
        | (equal(current, 'e') & equal(next, 'y')) | (equal(current, 'p') & password_second);
    auto raised = numbers | capitals | (pairs & ~before_word);

    std::uint64_t halves[2];
    std::memcpy(halves, &raised, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

SubjectIndex build_index(std::string_view subject, DecimalDigits const& digits, IndexTables const& tables)
{
    SubjectIndex index;
    index.subject = subject;
    auto const* bytes = reinterpret_cast<unsigned char const*>(subject.data());
    auto const size = subject.size();
    auto at = [&](std::size_t i) -> unsigned char { return i < size ? bytes[i] : 0; };
    auto handle = [&](std::size_t i, unsigned char c, unsigned char next, std::uint8_t events) {
        if (events & number_event) {
            if (is_ascii_digit(c)) {
                index.number_starts.push_back(i);
            } else if (c == '+') {
                if (next == '9' && at(i + 2) == '1')
                    index.number_starts.push_back(i);
            } else {
                auto decoded = decode_utf8(subject.substr(i));
                if (decoded.length > 0 && digits.may_match(decoded.code_point))
                    index.number_starts.push_back(i);
            }
        }
        if (events & capital_event) {
            auto end = i + 1;
            while (end < size && is_capital(bytes[end]))
                ++end;
            if (end - i == 4 || end - i == 5)
                index.capital_runs.push_back({ i, end - i });
        }
        if (events & key_event)
            index.key_starts.push_back(i);
        if ((events & token_event) && at(i + 2) == 'J')
            index.token_starts.push_back(i);
        if (events & password_event)
            index.password_starts.push_back(i);
    };
    auto visit = [&](std::size_t i, unsigned char before, unsigned char c, unsigned char next) {
        auto events = tables.pairs[c * 256u + next];
        if (events == 0) [[likely]]
            return;
        events &= tables.allowed_after[tables.classes[before]];
        if (events != 0)
            handle(i, c, next, events);
    };

    if (size == 0)
        return index;
    // Events are rare in most text: sixteen bytes at a time are first
    // tested for anything that could raise one, and only blocks that might
    // are looked at byte by byte. The first and last bytes have no
    // neighbour on one side.
    visit(0, ' ', bytes[0], at(1));
    std::size_t i = 1;
    for (; i + block_size + 1 <= size; i += block_size) {
        if (!block_may_raise_events(bytes + i))
            continue;
        for (std::size_t j = i; j < i + block_size; ++j)
            visit(j, bytes[j - 1], bytes[j], bytes[j + 1]);
    }
    for (; i + 1 < size; ++i)
        visit(i, bytes[i - 1], bytes[i], bytes[i + 1]);
    if (size > 1)
        visit(size - 1, bytes[size - 2], bytes[size - 1], 0);
    return index;
}

} // namespace

// Besides each rule's pattern as written, compiled anchored where the search
// tries chosen start points, the patterns of the parts that decide whether
// a whole stretch of text can hold a match at all.
struct RuleFinders::Patterns {
    DecimalDigits digits;
    std::unique_ptr<IndexTables const> tables;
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
    // The numeric rules resume right after the number they capture, so the
    // character they consume on each side may serve the next number too.
    // That is the same as requiring "no ASCII digit" on each side without
    // consuming it, tried only where a number may start.
    auto digits = TRY_PREFIXED("the digit table could not be built: ", DecimalDigits::from_engine());
    auto tables = std::make_unique<IndexTables const>(digits);
    return std::make_unique<Patterns>(Patterns {
        .digits = std::move(digits),
        .tables = std::move(tables),
        .private_key_begin = TRY(compile("private_key", "-----BEGIN (?:(?:RSA|EC|OPENSSH|PGP) )?PRIVATE KEY-----")),
        .private_key_end = TRY(compile("private_key", "-----END (?:(?:RSA|EC|OPENSSH|PGP) )?PRIVATE KEY-----")),
        .jwt = TRY(as_written(1)),
        .jwt_tail = TRY(compile("jwt", R"(\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)")),
        .api_key = TRY(as_written(2)),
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
// the previous match. Candidates must include every place a match can start.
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
constexpr auto always = [](auto const&) { return true; };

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
Result<void> find_jwts(Patterns const& patterns, SubjectIndex const& index, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    auto text = index.subject;
    std::size_t position = 0;
    std::size_t run_end = 0;
    bool tail_matches = false;
    for (auto candidate : index.token_starts) {
        if (candidate < position)
            continue;
        if (candidate >= run_end) {
            run_end = candidate + 3;
            while (run_end < text.size() && is_base64url(byte_at(text, run_end)))
                ++run_end;
            tail_matches = TRY(matcher.find(patterns.jwt_tail, text, run_end)).has_value();
        }
        if (!tail_matches || run_end - candidate < 3 + 8)
            continue;
        auto match = TRY(matcher.find(patterns.jwt, text, candidate));
        if (match) {
            out.push_back({ match->start, match->end });
            position = match->end;
        }
    }
    return {};
}

// GSTIN, PAN and IFSC each hold a maximal run of exactly five or four
// capitals: after two digits, at the start, at the start.
Result<void> find_gstins(Patterns const& patterns, SubjectIndex const& index, Matcher& matcher,
    std::vector<MatchRegion>& out)
{
    auto text = index.subject;
    auto const& digits = patterns.digits;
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
            if (!digits.may_match(decode_utf8(text.substr(start)).code_point))
                return npos;
        }
        return start;
    };
    std::vector<SubjectIndex::CapitalRun> runs;
    for (auto const& run : index.capital_runs) {
        if (run.length == 5 && start_of(run) != npos)
            runs.push_back(run);
    }
    return find_at_candidates(patterns.gstin, text, runs, start_of, always, matcher, out);
}

Result<void> find_by_capital_run(Pattern const& pattern, std::size_t run_length, SubjectIndex const& index,
    Matcher& matcher, std::vector<MatchRegion>& out)
{
    return find_at_candidates(
        pattern, index.subject, index.capital_runs, [](auto const& run) { return run.start; },
        [&](auto const& run) { return run.length == run_length; }, matcher, out);
}

// For the numeric rules: the lookaround form tried at each number start
// from just past the character that follows the previous number. A start is
// skipped only when ASCII and the digit table show the pattern cannot match.
enum class NumberRule { aadhaar, credit_card, phone };

Result<void> find_numbers(Pattern const& pattern, NumberRule rule, DecimalDigits const& digits,
    SubjectIndex const& index, Matcher& matcher, std::vector<MatchRegion>& out)
{
    auto text = index.subject;
    auto is_digit_at = [&](std::size_t i) {
        if (i >= text.size())
            return false;
        auto c = byte_at(text, i);
        if (c < 0x80)
            return is_ascii_digit(c);
        return digits.may_match(decode_utf8(text.substr(i)).code_point);
    };
    auto leading_digits = [&](std::size_t start, int wanted) {
        for (int k = 0; k < wanted; ++k) {
            if (!is_digit_at(start))
                return false;
            start += character_length_at(text, start);
        }
        return true;
    };
    // The most digits "(?:\d[ -]?)+" can take from start, stopping once enough.
    auto card_digits_from = [&](std::size_t start) {
        int count = 0;
        while (count < 13 && is_digit_at(start)) {
            ++count;
            start += character_length_at(text, start);
            if (start < text.size() && (text[start] == ' ' || text[start] == '-'))
                ++start;
        }
        return count;
    };
    auto may_start = [&](std::size_t start) {
        auto first = byte_at(text, start);
        switch (rule) {
        case NumberRule::aadhaar:
            return first != '+' && leading_digits(start, 4);
        case NumberRule::credit_card:
            return first != '+' && card_digits_from(start) >= 13;
        case NumberRule::phone:
            return first == '+' || (first >= '6' && first <= '9' && leading_digits(start + 1, 4));
        }
        return true;
    };

    std::size_t position = 0;
    for (auto start : index.number_starts) {
        if (start < position || !may_start(start))
            continue;
        auto match = TRY(matcher.find(pattern, text, start));
        if (!match)
            continue;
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
    return build_index(subject, m_patterns->digits, *m_patterns->tables);
}

Result<void> RuleFinders::find(std::size_t rule_index, SubjectIndex const& index, Matcher& matcher,
    std::vector<MatchRegion>& out) const
{
    auto const& p = *m_patterns;
    auto text = index.subject;
    switch (rule_index) {
    case 0:
        return find_private_keys(p, text, matcher, out);
    case 1:
        return find_jwts(p, index, matcher, out);
    case 2:
        return find_at_candidates(p.api_key, text, index.key_starts, same_position, always, matcher, out);
    case 3:
        return find_gstins(p, index, matcher, out);
    case 4:
        return find_by_capital_run(p.pan, 5, index, matcher, out);
    case 5:
        return find_by_capital_run(p.ifsc, 4, index, matcher, out);
    case 6:
        return find_numbers(p.aadhaar, NumberRule::aadhaar, p.digits, index, matcher, out);
    case 7:
        return find_numbers(p.credit_card, NumberRule::credit_card, p.digits, index, matcher, out);
    case 8:
        return find_around_at_signs({ p.upi_id, p.upi_domain, upi_local_part, 2 }, text, matcher, out);
    case 9:
        return find_around_at_signs({ p.email, p.email_domain, email_local_part, 1 }, text, matcher, out);
    case 10:
        return find_numbers(p.phone, NumberRule::phone, p.digits, index, matcher, out);
    case 11:
        return find_at_candidates(p.password, text, index.password_starts, same_position, always, matcher, out);
    default:
        return Error("there is no scanner rule " + std::to_string(rule_index));
    }
}

} // namespace dovoz::pii
