#include "pii/number_rules.h"

#include "pii/normalized_text.h"

#include <array>
#include <string>
#include <string_view>

namespace dovoz::pii {

namespace {

constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// What one try of a rule at one start gave: no match, a match ending at
// end, or a character that only the engine can judge.
struct Attempt {
    enum Kind { none, match, unsure } kind;
    std::size_t end;
};

constexpr Attempt no_match { Attempt::none, 0 };
constexpr Attempt ask_engine { Attempt::unsure, 0 };

// Reads the text as the three patterns see it. None of the patterns can go
// back on a separator it took, since a separator is never a digit; only the
// card's run of 13 to 19 digits gives back digits and separators from its
// end until no ASCII digit follows.
class NumberReader {
public:
    NumberReader(std::string_view text, CharacterTables const& tables)
        : m_bytes(reinterpret_cast<unsigned char const*>(text.data()))
        , m_size(text.size())
        , m_text(text)
        , m_tables(tables)
    {
    }

    Attempt aadhaar_at(std::size_t start) const
    {
        auto p = start;
        for (int group = 0; group < 3; ++group) {
            for (int k = 0; k < 4; ++k) {
                auto digit = digit_at(p);
                if (digit != Attempt::match)
                    return digit == Attempt::unsure ? ask_engine : no_match;
                ++p;
            }
            if (group < 2 && is_blank_or_hyphen(p))
                ++p;
        }
        return digit_follows(p) ? no_match : Attempt { Attempt::match, p };
    }

    Attempt card_at(std::size_t start) const
    {
        // Where the run could end after each digit: just past the digit,
        // or past the separator that follows it (0 when there is none).
        std::array<std::size_t, 20> after_digit;
        std::array<std::size_t, 20> after_separator;
        auto p = start;
        int digits = 0;
        while (digits < 19) {
            auto digit = digit_at(p);
            if (digit == Attempt::unsure)
                return ask_engine;
            if (digit == Attempt::none)
                break;
            ++p;
            ++digits;
            after_digit[digits] = p;
            after_separator[digits] = is_blank_or_hyphen(p) ? ++p : 0;
        }
        for (int count = digits; count >= 13; --count) {
            if (after_separator[count] != 0 && !digit_follows(after_separator[count]))
                return { Attempt::match, after_separator[count] };
            if (!digit_follows(after_digit[count]))
                return { Attempt::match, after_digit[count] };
        }
        return no_match;
    }

    Attempt phone_at(std::size_t start) const
    {
        auto p = start;
        // A "+" start is always followed by "91" (the index sees to it).
        if (m_bytes[p] == '+') {
            p += 3;
            if (p < m_size && m_bytes[p] >= 0x80)
                return ask_engine;
            if (is_space_or_hyphen(p))
                ++p;
        }
        if (p >= m_size || m_bytes[p] < '6' || m_bytes[p] > '9')
            return no_match;
        ++p;
        for (int k = 0; k < 9; ++k) {
            if (k == 4) {
                if (p < m_size && m_bytes[p] >= 0x80)
                    return ask_engine;
                if (is_space_or_hyphen(p))
                    ++p;
            }
            auto digit = digit_at(p);
            if (digit != Attempt::match)
                return digit == Attempt::unsure ? ask_engine : no_match;
            ++p;
        }
        return digit_follows(p) ? no_match : Attempt { Attempt::match, p };
    }

    std::size_t character_end(std::size_t i) const
    {
        ++i;
        while (i < m_size && (m_bytes[i] & 0xC0) == 0x80)
            ++i;
        return i;
    }

private:
    // match for an ASCII digit, none for what \d certainly does not take.
    Attempt::Kind digit_at(std::size_t i) const
    {
        if (i >= m_size)
            return Attempt::none;
        auto c = m_bytes[i];
        if (c < 0x80)
            return is_ascii_digit(c) ? Attempt::match : Attempt::none;
        return other_digit_at(i);
    }
    [[gnu::noinline]] Attempt::Kind other_digit_at(std::size_t i) const
    {
        return m_tables.may_be_digit(decode_utf8(m_text.substr(i)).code_point) ? Attempt::unsure : Attempt::none;
    }
    bool digit_follows(std::size_t i) const { return i < m_size && is_ascii_digit(m_bytes[i]); }
    bool is_blank_or_hyphen(std::size_t i) const { return i < m_size && (m_bytes[i] == ' ' || m_bytes[i] == '-'); }
    bool is_space_or_hyphen(std::size_t i) const
    {
        return i < m_size && (m_bytes[i] == '-' || m_tables.is_ascii_space(m_bytes[i]));
    }

    unsigned char const* m_bytes;
    std::size_t m_size;
    std::string_view m_text;
    CharacterTables const& m_tables;
};

} // namespace

Result<void> find_numbers(NumberPatterns const& patterns, CharacterTables const& tables, SubjectIndex const& index,
    Matcher& matcher, NumberMatches& out)
{
    struct Walk {
        std::string_view category;
        Pattern const& pattern;
        std::vector<MatchRegion>& regions;
        // The next match starts at or after position; done once a match
        // reached the end of the text.
        std::size_t position { 0 };
        bool done { false };
    };
    Walk aadhaar { "aadhaar", patterns.aadhaar, out.aadhaar };
    Walk card { "credit_card", patterns.card, out.card };
    Walk phone { "phone", patterns.phone, out.phone };
    auto text = index.subject;
    NumberReader reader(text, tables);
    auto step = [&](Walk& walk, std::size_t start, auto attempt_at) -> Result<void> {
        if (walk.done || start < walk.position)
            return {};
        Attempt attempt = attempt_at(start);
        if (attempt.kind == Attempt::unsure) {
            auto found = matcher.find(walk.pattern, text, start);
            if (found.is_error())
                return Error("the \"" + std::string(walk.category) + "\" rule stopped: " + found.error_text());
            attempt = found.value() ? Attempt { Attempt::match, found.value()->end } : no_match;
        }
        if (attempt.kind != Attempt::match)
            return {};
        walk.regions.push_back({ start, attempt.end });
        // The pattern as written consumes the character after the number.
        if (attempt.end >= text.size())
            walk.done = true;
        else
            walk.position = reader.character_end(attempt.end);
        return {};
    };
    for (auto start : index.number_starts) {
        TRY(step(aadhaar, start, [&](std::size_t at) { return reader.aadhaar_at(at); }));
        TRY(step(card, start, [&](std::size_t at) { return reader.card_at(at); }));
        TRY(step(phone, start, [&](std::size_t at) { return reader.phone_at(at); }));
    }
    return {};
}

} // namespace dovoz::pii
