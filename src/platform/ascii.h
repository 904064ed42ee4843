#pragma once
// ASCII case folding for texts whose rules ignore ASCII case only (hosts,
// schemes, header names, hex digests), and ASCII blanks for texts split on
// them (tool output, request lines); other bytes stay as they are, whatever
// the locale. Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

[[nodiscard]] inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] inline std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = ascii_lower(c);
    return out;
}

[[nodiscard]] inline std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
}

[[nodiscard]] inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// Space, tab, line feed, carriage return, form feed and vertical tab.
[[nodiscard]] inline bool is_ascii_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The non-empty pieces of text between runs of ASCII blanks.
[[nodiscard]] inline std::vector<std::string_view> split_on_ascii_blanks(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_ascii_blank(text[at]))
            ++at;
        auto start = at;
        while (at < text.size() && !is_ascii_blank(text[at]))
            ++at;
        if (at > start)
            pieces.push_back(text.substr(start, at - start));
    }
    return pieces;
}

} // namespace dovoz
