#pragma once
// Text helpers shared by the provider clients: removing keys from error
// texts, cutting by characters and lossy UTF-8 decoding. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz::provider_text {

// Every provider error built from outside data passes here before it leaves
// the provider clients: each trimmed secret longer than 5 bytes is replaced
// by "[API_KEY_REDACTED]", secrets in the order given.
// FIXME: Call the vault's redact_secrets_from_text here once it is on main;
// this stand-in follows the same rule so nothing else changes.
[[nodiscard]] std::string redact(std::string_view text, std::vector<std::string> const& secrets);

// The first count characters (Unicode scalar values) of valid UTF-8.
[[nodiscard]] std::string first_characters(std::string_view text, std::size_t count);

// Invalid UTF-8 sequences replaced by U+FFFD.
[[nodiscard]] std::string decode_lossy(std::string_view bytes);

} // namespace dovoz::provider_text
