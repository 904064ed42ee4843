/*
 * Finds the runtime's folders from HOME and answers small questions about text and files, keeping
 * nothing between calls.
 */
#include "models/model_paths.h"

#include <cstdlib>
#include <system_error>

namespace dovoz {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

std::filesystem::path dovoz_home_dir()
{
    // HOME set to an empty string also ends in a folder relative to the working directory.
    char const* home = std::getenv("HOME");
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
    if (!is_well_formed_utf8(text) || trim_whitespace(text).empty())
        return std::nullopt;
    return text;
}

std::string trim_whitespace(std::string_view text)
{
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && is_space(text[start]))
        ++start;
    // The test against start stops an all-blank text from running past its front; the two indexes
    // meet and the result is empty.
    while (end > start && is_space(text[end - 1]))
        --end;
    return std::string(text.substr(start, end - start));
}

bool is_existing_file(std::filesystem::path const& path)
{
    // The overload taking an error code turns a failed lookup, such as a denied folder, into false
    // instead of an exception.
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

bool is_existing_directory(std::filesystem::path const& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

} // namespace dovoz
