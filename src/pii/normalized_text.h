#pragma once
// The scanner's normalised copy of a text: invisible characters dropped,
// dash and space look-alikes and fullwidth ASCII folded to plain ASCII, so
// that rules written for ASCII see through them. Every byte of the copy maps
// back to the input character that produced it. Any thread; one object is
// used by one scan.

#include "platform/result.h"
#include "platform/unicode_text.h"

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

// The platform's one UTF-8 decoder and white-space rules, under the names
// the scanner uses.
using dovoz::decode_utf8;
using dovoz::DecodedChar;
using dovoz::is_unicode_white_space;
using dovoz::trim_unicode_white_space;

} // namespace dovoz::pii
