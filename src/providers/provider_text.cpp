/*
 * Invalid UTF-8 is replaced first and the cut comes last, so a secret straddling the limit is
 * redacted whole, not halved.
 */
#include "providers/provider_text.h"

#include "platform/utf8_text.h"
#include "vault/secret_vault.h"

namespace dovoz::provider_text {

std::string shown_error_body(std::string_view body, std::vector<std::string> const& secrets, std::size_t count)
{
    auto redacted = redact_secrets_from_text(replace_invalid_utf8_subparts(body), secrets);
    return std::string(utf8_prefix(redacted, count));
}

} // namespace dovoz::provider_text
