#pragma once
// Text shared by the provider clients: what an error answer shows. Pure; any
// thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz::provider_text {

// The body decoded (each broken piece one U+FFFD), every secret redacted,
// cut to its first count characters.
[[nodiscard]] std::string shown_error_body(
    std::string_view body, std::vector<std::string> const& secrets, std::size_t count);

} // namespace dovoz::provider_text
