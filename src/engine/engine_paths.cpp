/*
 * Finds the application's data folders and holds the small text and file checks that the engine
 * code builds on. Both UTF-8 functions walk the text with the same sequence check: one stops at
 * the first invalid byte, the other replaces it and goes on. The file checks answer false on a
 * file system error instead of throwing.
 */
#include "engine/engine_paths.h"

#include <cstdlib>
#include <system_error>

namespace dovoz {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Length of the valid UTF-8 sequence at text[index], or 0 when it is invalid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t index)
{
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(index);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned min_second = 0x80, max_second = 0xBF;
    // C0 and C1 are left out because they could only encode ASCII in two bytes, an overlong form.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte's range shrinks for some lead bytes: E0 80 80 would be overlong, and ED
        // A0 80 a UTF-16 surrogate.
        if (lead == 0xE0)
            min_second = 0xA0;
        if (lead == 0xED)
            max_second = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 with a second byte below 90 is overlong, and F4 with one above 8F lies past U+10FFFF.
        if (lead == 0xF0)
            min_second = 0x90;
        if (lead == 0xF4)
            max_second = 0x8F;
    } else {
        return 0;
    }
    // Tested before any following byte is read, so a sequence cut off at the end counts as
    // invalid.
    if (index + length > text.size())
        return 0;
    if (byte(index + 1) < min_second || byte(index + 1) > max_second)
        return 0;
    for (std::size_t at = index + 2; at < index + length; ++at) {
        if (byte(at) < 0x80 || byte(at) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

std::filesystem::path dovoz_home_dir()
{
    char const* home = std::getenv("HOME");
    // Without HOME the folder is relative to the current directory.
    std::filesystem::path base = home ? std::filesystem::path(home) : std::filesystem::path(".");
    return base / ".vorsel-dovoz";
}

std::filesystem::path server_logs_dir() { return dovoz_home_dir() / "logs"; }

std::optional<std::string> non_blank_environment_value(char const* name)
{
    char const* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    std::string text = value;
    if (!is_valid_utf8(text) || trim_whitespace(text).empty())
        return std::nullopt;
    // Blanks are trimmed only for the test; the caller gets the value with them.
    return text;
}

std::string trim_whitespace(std::string_view text)
{
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && is_space(text[start]))
        ++start;
    while (end > start && is_space(text[end - 1]))
        --end;
    return std::string(text.substr(start, end - start));
}

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t index = 0; index < text.size();) {
        auto length = utf8_sequence_length(text, index);
        if (length == 0)
            return false;
        index += length;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        auto length = utf8_sequence_length(text, index);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte, so valid text after a broken sequence survives: E2 82 41
            // becomes two replacement characters and "A".
            ++index;
        } else {
            out.append(text.substr(index, length));
            index += length;
        }
    }
    return out;
}

bool is_existing_file(std::filesystem::path const& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

bool is_existing_directory(std::filesystem::path const& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

} // namespace dovoz
