#pragma once
// The three numeric rules (Aadhaar, card, phone) in one walk over the number
// starts of a text. Each rule's matches equal iterating its lookaround form
// over the text, resuming just past the character after each number. Plain
// ASCII numbers are matched by hand; wherever a character that the engine's
// \d or \s might take is not ASCII, the engine decides. Any thread.

#include "pii/regex.h"
#include "pii/subject_index.h"
#include "platform/result.h"

#include <cstddef>
#include <vector>

namespace dovoz::pii {

// The reported part of one match (group 1 if it took part, else the whole
// match), as offsets into the searched text.
struct MatchRegion {
    std::size_t start;
    std::size_t end;
};

enum class NumberRule { aadhaar, card, phone };
inline constexpr std::size_t number_rule_count = 3;

// The lookaround forms, compiled anchored:
//   (?<![0-9])\d{4}[ -]?\d{4}[ -]?\d{4}(?![0-9])
//   (?<![0-9])(?:\d[ -]?){13,19}(?![0-9])
//   (?<![0-9])(?:\+91[\s-]?)?[6-9]\d{4}[\s-]?\d{5}(?![0-9])
struct NumberPatterns {
    Pattern const& aadhaar;
    Pattern const& card;
    Pattern const& phone;
};

struct NumberMatches {
    std::vector<MatchRegion> aadhaar;
    std::vector<MatchRegion> card;
    std::vector<MatchRegion> phone;
};

// Fails when the engine stops early; the error names the rule.
[[nodiscard]] Result<void> find_numbers(NumberPatterns const& patterns, CharacterTables const& tables,
    SubjectIndex const& index, Matcher& matcher, NumberMatches& out);

} // namespace dovoz::pii
