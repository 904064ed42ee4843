// Feeds arbitrary bytes to the strict JSON reader. It must never crash, and it
// must decide as the JSON library's own parser does on every input that
// holds no NUL byte, repeats no key and stays within the nesting limit:
// accept the same documents, as the same values, and refuse the rest.
// What it accepts must write back to text it reads again as the same value.

#include "platform/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The deepest bracket nesting outside strings, read the way JSON reads
// strings; a malformed text only makes the reader fail sooner.
std::size_t bracket_depth(std::string_view text)
{
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}

[[noreturn]] void fail(char const* what, std::string_view text)
{
    std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto text = std::string_view(reinterpret_cast<char const*>(data), size);
    auto ours = dovoz::parse_json_strict(text);

    if (text.find('\0') != std::string_view::npos) {
        if (ours.is_ok())
            fail("accepted a text holding a NUL byte", text);
        return 0;
    }
    if (bracket_depth(text) > dovoz::json_nesting_limit) {
        if (ours.is_ok())
            fail("accepted a text nested past the limit", text);
        return 0;
    }
    if (ours.is_error() && ours.error_text().starts_with(dovoz::duplicate_field_error_prefix))
        return 0;

    bool const theirs = dovoz::Json::accept(text);
    if (ours.is_ok() != theirs)
        fail(theirs ? "refused a text the library accepts" : "accepted a text the library refuses", text);
    if (ours.is_error())
        return 0;

    if (dovoz::Json::parse(text) != ours.value())
        fail("read a value other than the library's", text);
    auto written = dovoz::to_compact_json(ours.value());
    auto again = dovoz::parse_json_strict(written);
    if (again.is_error() || again.value() != ours.value())
        fail("an accepted value does not read back from its own text", written);
    return 0;
}
