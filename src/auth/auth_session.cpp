/*
 * Turns stored sign-in tokens into compact JSON text and back, returning a parse failure before
 * any field is read.
 */
#include "auth/auth_session.h"

namespace dovoz {

std::string stored_tokens_to_text(StoredAuthTokens const& tokens) { return to_compact_json(write_record(tokens)); }

Result<StoredAuthTokens> stored_tokens_from_text(std::string_view text)
{
    auto value = TRY(parse_json_strict_without_excerpt(text));
    return read_record<StoredAuthTokens>(value, ReadRule::Tolerant);
}

} // namespace dovoz
