#pragma once
// Text helpers shared by the provider clients: cutting by characters and
// lossy UTF-8 decoding. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace dovoz::provider_text {

// The first count characters (Unicode scalar values) of valid UTF-8.
[[nodiscard]] std::string first_characters(std::string_view text, std::size_t count);

// Invalid UTF-8 sequences replaced by U+FFFD.
[[nodiscard]] std::string decode_lossy(std::string_view bytes);

} // namespace dovoz::provider_text
