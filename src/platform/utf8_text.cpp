/*
 * Checks, counts, cuts and repairs UTF-8 text. Checking and repairing walk it with
 * decode_utf8_step, while counting and cutting only tell continuation bytes from others, so they
 * rely on valid input. The cutting functions return views into the caller's bytes, which must
 * outlive them.
 */
#include "platform/utf8_text.h"

namespace dovoz {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

// Copies text, putting one U+FFFD for each broken piece; a piece is one byte,
// or the maximal ill-formed subpart when whole_subparts is set.
std::string replace_broken(std::string_view text, bool whole_subparts)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        auto step = decode_utf8_step(text.substr(index));
        if (step.valid) {
            out.append(text.substr(index, step.length));
            index += step.length;
        } else {
            out += replacement_character;
            // For E2 82 followed by "A", step.length is 2: whole_subparts gives one U+FFFD,
            // otherwise E2 and 82 give one each. Either way index advances, so the loop ends.
            index += whole_subparts ? step.length : 1;
        }
    }
    return out;
}

} // namespace

bool is_well_formed_utf8(std::string_view text)
{
    std::size_t index = 0;
    while (index < text.size()) {
        auto step = decode_utf8_step(text.substr(index));
        if (!step.valid)
            return false;
        index += step.length;
    }
    return true;
}

std::size_t utf8_length(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text)
        count += !is_continuation(c);
    return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count)
{
    std::size_t index = 0;
    std::size_t seen = 0;
    while (index < text.size()) {
        if (!is_continuation(text[index])) {
            // Cutting only where the next character starts keeps the last one's continuation
            // bytes.
            if (seen == count)
                return text.substr(0, index);
            ++seen;
        }
        ++index;
    }
    return text;
}

std::string_view utf8_suffix(std::string_view text, std::size_t count)
{
    auto begin = text.size();
    for (std::size_t taken = 0; taken < count && begin > 0; ++taken) {
        --begin;
        // Backs up to the lead byte: for "é" (C3 A9) and count 1, begin goes from 2 to 1 to 0.
        while (begin > 0 && is_continuation(text[begin]))
            --begin;
    }
    return text.substr(begin);
}

std::string replace_invalid_utf8(std::string_view text) { return replace_broken(text, false); }

std::string replace_invalid_utf8_subparts(std::string_view text) { return replace_broken(text, true); }

} // namespace dovoz
