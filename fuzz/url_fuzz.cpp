// Feeds arbitrary bytes to the URL parser: the first line is a base, the
// rest a reference resolved against it. It must never crash, and a URL of a
// scheme it serves must parse again from its own serialisation to the same
// serialisation.

#include "platform/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_round_trip(dovoz::Url const& url)
{
    if (!url.is_special() || url.scheme == "file")
        return;
    auto text = url.serialize();
    auto again = dovoz::parse_url(text);
    if (again.is_error() || again.value().serialize() != text) {
        std::fprintf(stderr, "serialisation does not parse back to itself: %s\n", text.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto text = std::string_view(reinterpret_cast<char const*>(data), size);
    auto line_end = text.find('\n');
    auto base_text = text.substr(0, line_end);
    auto base = dovoz::parse_url(base_text);
    if (base.is_ok())
        check_round_trip(base.value());
    if (line_end == std::string_view::npos)
        return 0;
    auto reference = text.substr(line_end + 1);
    auto resolved = dovoz::parse_url(reference, base.is_ok() ? &base.value() : nullptr);
    if (resolved.is_ok())
        check_round_trip(resolved.value());
    return 0;
}
