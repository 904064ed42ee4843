/*
 * Turns the text of proc files and df into numbers and strings, with 0 or nullopt for what it
 * can't read. The text is cut into lines and fields that are views into the caller's buffer; the
 * brand string is copied before it is returned.
 */
#include "platform/host_facts.h"

#include "platform/ascii.h"

#include <vector>

namespace dovoz {

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_ascii_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Lines without their "\n"; a last line without one counts too.
std::vector<std::string_view> lines(std::string_view text)
{
    // "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            out.push_back(text);
            break;
        }
        out.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return out;
}

std::uint64_t kibibytes_to_bytes(std::optional<std::uint64_t> kibibytes)
{
    // Values above UINT64_MAX / 1024 would wrap when multiplied, so they count as unknown.
    if (!kibibytes || *kibibytes > UINT64_MAX / 1024)
        return 0;
    return *kibibytes * 1024;
}

} // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so nothing wraps: with value 1844674407370955161, digit 5
        // still fits and digit 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t mem_total_bytes(std::string_view meminfo)
{
    for (auto line : lines(meminfo)) {
        if (!line.starts_with("MemTotal:"))
            continue;
        // 9 is the length of "MemTotal:". A rest of "16 kB" gives 16 and so 16384 bytes.
        auto rest = split_on_ascii_blanks(line.substr(9));
        if (rest.empty())
            continue;
        if (auto kibibytes = parse_unsigned_decimal(rest.front()))
            return kibibytes_to_bytes(kibibytes);
    }
    return 0;
}

std::uint64_t df_available_bytes(std::string_view df_output)
{
    auto all = lines(df_output);
    if (all.size() < 2)
        return 0;
    auto columns = split_on_ascii_blanks(all[1]);
    if (columns.size() < 4)
        return 0;
    return kibibytes_to_bytes(parse_unsigned_decimal(columns[3]));
}

std::optional<std::string> cpuinfo_brand(std::string_view cpuinfo)
{
    for (auto line : lines(cpuinfo)) {
        auto colon = line.find(':');
        // The key is trimmed because the kernel pads it with a tab before the colon.
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "model name")
            continue;
        auto value = trim(line.substr(colon + 1));
        if (!value.empty())
            return std::string(value);
    }
    return std::nullopt;
}

} // namespace dovoz
