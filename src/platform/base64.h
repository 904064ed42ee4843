#pragma once
// RFC 4648 base64url (section 5) without padding, the form of JWT segments
// and PKCE challenges. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

// The base64url text of bytes, without '=' padding.
[[nodiscard]] std::string base64url_encode(std::string_view bytes);

// The bytes of unpadded base64url text; nullopt for a character outside the
// alphabet (padding included), a length that leaves a lone character, or
// unused bits that are not zero, so every byte string has one text.
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text);

} // namespace dovoz
