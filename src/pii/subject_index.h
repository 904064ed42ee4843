#pragma once
// One pass over a normalised text that lists the few places where each
// scanner rule may begin a match (number starts, short runs of capitals, key
// prefixes, "eyJ" and password words at word starts), and the character
// tables that pass and the rule finders share: which code points the
// engine's \d and \s take. The tables are built once per process from the
// engine itself and read-only after; any thread.

#include "platform/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dovoz::pii {

class CharacterTables {
public:
    // Asks the engine which characters its \d and \s match, so the tables
    // can never disagree with the patterns.
    static Result<CharacterTables> from_engine();

    // False only when the engine's \d certainly does not match code_point.
    [[nodiscard]] bool may_be_digit(char32_t code_point) const
    {
        if (code_point >= digit_table_end)
            return true;
        return (m_digits[code_point / 64] >> (code_point % 64)) & 1;
    }
    // Whether \s matches the ASCII character c.
    [[nodiscard]] bool is_ascii_space(unsigned char c) const { return c < 0x80 && m_ascii_space[c]; }

    // Tables over half-bytes for testing many pairs of bytes at once: a pair
    // belongs to the set when some bit is set in the tables of all four
    // halves of its two bytes.
    struct HalfByteTables {
        std::array<std::uint8_t, 16> lead_low {};
        std::array<std::uint8_t, 16> lead_high {};
        std::array<std::uint8_t, 16> second_low {};
        std::array<std::uint8_t, 16> second_high {};
    };
    // The first two bytes of every character that may be a digit, and of a
    // few others.
    [[nodiscard]] HalfByteTables const& digit_starts() const { return m_digit_starts; }

private:
    CharacterTables() = default;
    // One bit per code point below digit_table_end; the rest count as digits.
    static constexpr char32_t digit_table_end = 0x20000;
    std::vector<std::uint64_t> m_digits;
    std::array<bool, 128> m_ascii_space {};
    HalfByteTables m_digit_starts;
};

// Where in one text each rule may start a match, in ascending order.
struct SubjectIndex {
    struct CapitalRun {
        std::size_t start;
        std::size_t length;
    };

    std::string_view subject;
    // A character that may be a decimal digit, or a "+" before "91", with no
    // ASCII digit before it.
    std::vector<std::size_t> number_starts;
    // Maximal runs of ASCII capitals four or five long.
    std::vector<CapitalRun> capital_runs;
    // Word starts with the first two letters of a key prefix.
    std::vector<std::size_t> key_starts;
    // Word starts spelling "eyJ".
    std::vector<std::size_t> token_starts;
    // Word starts "pa" or "pw" in any case.
    std::vector<std::size_t> password_starts;
};

// The pass looks at 32 bytes at a time with the fastest instructions the
// processor has, or with portable ones only; both give the same index.
enum class BlockInstructions { fastest, portable };

[[nodiscard]] SubjectIndex index_subject(std::string_view subject, CharacterTables const& tables,
    BlockInstructions instructions = BlockInstructions::fastest);

} // namespace dovoz::pii
