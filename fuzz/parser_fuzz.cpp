// Feeds arbitrary bytes to the guard verdict parser. It must never crash, and
// whatever it accepts must write back to JSON that it accepts again unchanged.

#include "schema/dovoz_verdict.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto text = std::string_view(reinterpret_cast<char const*>(data), size);
    auto verdict = dovoz::parse_dovoz_output(text);
    if (verdict.is_error())
        return 0;

    auto written = dovoz::to_compact_json(dovoz::to_json(verdict.value()));
    auto again = dovoz::parse_dovoz_output(written);
    if (again.is_error()) {
        std::fprintf(stderr, "accepted verdict no longer parses: %s\n%s\n", again.error_text().c_str(), written.c_str());
        std::abort();
    }
    if (!(again.value() == verdict.value())) {
        std::fprintf(stderr, "verdict changed on the way back:\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
