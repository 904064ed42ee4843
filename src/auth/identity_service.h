#pragma once
// The identity service's wire rules shared by every sign-in flow: how a call
// is sent and its answer read, how an error answer becomes a sentence, how a
// token lifetime is read, and the two small account calls that several flows
// make (the e-mail-verified lookup and the verification e-mail). Calls block
// on the network; commands run them on their own task. Any thread.

#include "auth/auth_session.h"
#include "auth/firebase_config.h"
#include "auth/identity_endpoints.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/result.h"
#include "vault/secret_vault.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

// What every flow that talks to the identity service works with.
struct IdentityContext {
    HttpClient& client;
    SecretVault& session_vault;
    // Effective: environment overrides applied, fields trimmed.
    FirebaseConfig const& config;
    IdentityEndpoints const& endpoints;
};

// The service this context's calls go to, which a session made through it
// records as its issuer.
[[nodiscard]] SessionIssuer context_issuer(IdentityContext const& context);

// Bodies past this size are not read: such an answer reads as an empty body.
inline constexpr std::size_t identity_body_limit = 1024 * 1024;

// The lifetime used when an answer gives none that can be read.
inline constexpr std::int64_t default_token_lifetime_seconds = 3600;

// One answer of the identity service (or of Google's token endpoint).
struct IdentityAnswer {
    int status { 0 };
    // As UTF-8, invalid sequences replaced; empty when the body could not be
    // read whole (cut off, stalled, or longer than identity_body_limit).
    std::string body;

    [[nodiscard]] bool is_success() const { return status >= 200 && status <= 299; }
};

// POSTs body to url within timeout. Never follows a redirect: a 3xx comes
// back as the answer, like any other status. Fails, with the HTTP client's
// error text, only when no response arrived. The body's bytes, which may hold
// a password or token, are cleared once sent.
[[nodiscard]] HttpResult<IdentityAnswer> post_identity_request(
    HttpClient& client, std::string const& url, HttpBody body, std::chrono::milliseconds timeout);

// The account API URL of one operation: identity origin + "/v1/accounts:" +
// operation + "?key=" + the form-encoded web API key.
[[nodiscard]] std::string identity_account_url(
    IdentityEndpoints const& endpoints, std::string_view operation, std::string_view api_key);
// The Secure Token API URL: securetoken origin + "/v1/token?key=" + the key.
[[nodiscard]] std::string secure_token_url(IdentityEndpoints const& endpoints, std::string_view api_key);

// POSTs a JSON body to one account operation: post_identity_request on
// identity_account_url.
[[nodiscard]] HttpResult<IdentityAnswer> call_account_api(HttpClient& client, IdentityEndpoints const& endpoints,
    std::string_view api_key, std::string_view operation, OrderedJson const& body);

// The answer of a call that must succeed: no response fails with
// network_message followed by the client's error text, a status outside 2xx
// with parse_firebase_error.
[[nodiscard]] Result<IdentityAnswer> successful_answer(
    HttpResult<IdentityAnswer> sent, std::string_view network_message);

// The answer's body as JSON, or invalid_message followed by the kind and
// place of the problem; never a byte of the body, which may hold tokens.
[[nodiscard]] Result<Json> answer_json(IdentityAnswer const& answer, std::string_view invalid_message);

// Both at once: the body of a call that must succeed, as JSON.
[[nodiscard]] Result<Json> successful_json(
    HttpResult<IdentityAnswer> sent, std::string_view network_message, std::string_view invalid_message);

// The sentence for an error answer: the fixed message of a known code, the
// weak-password message for any code beginning WEAK_PASSWORD,
// "Authentication error (STATUS): CODE" for another code, and
// "Firebase Auth error (HTTP STATUS)" when the body holds no code. Never fails.
[[nodiscard]] std::string parse_firebase_error(std::string_view body, std::uint16_t status);

// A whole number of seconds: an optional '+' or '-', then one or more ASCII
// digits, within 64 bits; nothing for anything else.
[[nodiscard]] std::optional<std::int64_t> parse_expires_in(std::optional<std::string_view> text);

// The lifetime in an answer's member: parse_expires_in of it when it is a
// string, else (absent, another type, not a number) the default.
[[nodiscard]] std::int64_t token_lifetime_seconds(Json const& answer, std::string_view member);

// now_ms + lifetime_seconds × 1000; a lifetime whose end does not fit in 64
// bits counts as the default lifetime.
[[nodiscard]] std::int64_t expiry_after(std::int64_t now_ms, std::int64_t lifetime_seconds);

// The member's text when answer is an object holding a string there.
[[nodiscard]] std::optional<std::string> string_member(Json const& answer, std::string_view member);

// Whether the account of id_token reports a verified address; false whenever
// the lookup cannot be sent or its answer does not say so.
[[nodiscard]] bool lookup_email_verified(
    HttpClient& client, IdentityEndpoints const& endpoints, std::string_view api_key, std::string const& id_token);

// Asks the service to send the verification e-mail for id_token's account.
[[nodiscard]] Result<void> firebase_send_verification_email_raw(
    HttpClient& client, IdentityEndpoints const& endpoints, std::string_view api_key, std::string const& id_token);

} // namespace dovoz
