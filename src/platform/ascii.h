#pragma once
// ASCII case folding for texts whose rules ignore ASCII case only (hosts,
// schemes, header names, hex digests); other bytes stay as they are, whatever
// the locale. Pure; any thread.

#include <string>
#include <string_view>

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

} // namespace dovoz
