#pragma once
// The scanner's normalised copy of a text: invisible characters dropped,
// dash and space look-alikes and fullwidth ASCII folded to plain ASCII, so
// that rules written for ASCII see through them. Every byte of the copy maps
// back to the input character that produced it. Any thread; one object is
// used by one scan.

#include "platform/result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz::pii {

class NormalizedText {
public:
    // Fails when the input is not valid UTF-8. The input must outlive the
    // object: a text that normalisation leaves alone is not copied.
    static Result<NormalizedText> create(std::string_view input);

    [[nodiscard]] std::string_view text() const { return m_identity ? m_input : std::string_view(m_copy); }
    [[nodiscard]] std::string_view input() const { return m_input; }

    // Offset in the input where the character that produced byte index of
    // the copy starts, and the offset just past that character.
    [[nodiscard]] std::size_t input_start(std::size_t index) const;
    [[nodiscard]] std::size_t input_end(std::size_t index) const;

private:
    // A run of input characters that normalisation replaced or dropped: some
    // replaced characters of input_width bytes each, one byte of the copy
    // apiece, then some dropped ones. Between two runs the copy repeats the
    // input byte for byte.
    struct Change {
        std::size_t normalized_begin;
        std::size_t normalized_end; // Equal to normalized_begin when all were dropped.
        std::size_t input_begin;
        std::size_t input_end;
        std::size_t input_width;
    };

    NormalizedText(std::string_view input) : m_input(input) { }
    [[nodiscard]] Change const* last_change_at_or_before(std::size_t index) const;

    std::string_view m_input;
    bool m_identity { true };
    std::string m_copy;
    std::vector<Change> m_changes;
};

// One character decoded from valid UTF-8.
struct DecodedChar {
    char32_t code_point;
    std::size_t length;
};

// Decodes the character at the start of bytes; length 0 when the bytes do
// not start with a well-formed UTF-8 sequence (overlong forms, surrogates and
// values past U+10FFFF are refused).
[[nodiscard]] DecodedChar decode_utf8(std::string_view bytes);

// White_Space of the Unicode character database.
[[nodiscard]] bool is_unicode_white_space(char32_t code_point);

// text without leading and trailing Unicode white space; text must be valid UTF-8.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

} // namespace dovoz::pii
