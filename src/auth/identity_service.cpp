/*
 * Sends requests to the identity service and turns the replies into values or readable errors.
 * Account calls go from call_account_api to post_identity_request, which yields a status and body
 * for any reply whose head arrived. successful_answer then sorts out network failures and refusing
 * statuses, and answer_json parses what is left; successful_json does both. The remaining helpers
 * read single members and compute expiry times. Nothing is kept between calls, and reply bodies
 * are wiped once they have been read.
 */
#include "auth/identity_service.h"

#include "platform/crypto.h"
#include "platform/url.h"
#include "platform/utf8_text.h"

#include <array>
#include <limits>
#include <utility>

namespace dovoz {

namespace {

constexpr std::string_view weak_password_message = "Password must be at least 6 characters long.";
constexpr std::string_view wrong_credentials_message = "Incorrect email or password.";

// Matched on the whole code by parse_firebase_error. An unknown address and a wrong password share
// one text, so the message does not tell which of the two was wrong.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> error_messages { {
    { "EMAIL_EXISTS", "An account with this email already exists. Try signing in instead." },
    { "INVALID_EMAIL", "Please enter a valid email address." },
    { "WEAK_PASSWORD", weak_password_message },
    { "USER_DISABLED", "This account has been disabled by an administrator." },
    { "EMAIL_NOT_FOUND", wrong_credentials_message },
    { "INVALID_PASSWORD", wrong_credentials_message },
    { "INVALID_LOGIN_CREDENTIALS", wrong_credentials_message },
    { "OPERATION_NOT_ALLOWED",
        "Email/Password sign-in is disabled in your Firebase project. Enable it in Firebase Console \u2192 "
        "Authentication \u2192 Sign-in method." },
    { "CONFIGURATION_NOT_FOUND",
        "Firebase Authentication is not initialized yet for this project. Open Firebase Console \u2192 "
        "Authentication \u2192 Get started." },
    { "TOO_MANY_ATTEMPTS_TRY_LATER", "Too many failed attempts. Please wait a few minutes and try again." },
} };

// Form-encoding keeps a key with characters such as '&' or '+' from altering the query.
std::string with_key(std::string url, std::string_view api_key)
{
    return url + "?" + form_urlencode({ { "key", std::string(api_key) } });
}

} // namespace

SessionIssuer context_issuer(IdentityContext const& context)
{
    return { context.config.project_id, context.endpoints.emulator_host };
}

HttpResult<IdentityAnswer> post_identity_request(
    HttpClient& client, std::string const& url, HttpBody body, std::chrono::milliseconds timeout)
{
    auto request = HttpRequest::post(url, std::move(body));
    // The body carries tokens or passwords, so it goes to the given URL and is not sent on to
    // wherever a redirect points.
    request.redirects = RedirectPolicy::Never;
    request.timeout = timeout;

    IdentityAnswer answer;
    // answered separates a reply that was cut short from no reply at all; body_complete says
    // whether the bytes gathered may be used.
    bool answered = false;
    bool body_complete = true;
    std::string raw;
    auto sent = client.stream(
        request,
        [&](std::string_view chunk) {
            // Checked before appending, so raw never grows past the limit; a body of exactly the
            // limit still passes. Returning false stops the transfer.
            if (raw.size() + chunk.size() > identity_body_limit) {
                body_complete = false;
                return false;
            }
            raw.append(chunk);
            return true;
        },
        [&](HttpResponseHead const& head) {
            answered = true;
            answer.status = head.status;
            return true;
        });
    secure_clear(request.body->bytes);

    if (sent.is_error()) {
        secure_clear(raw);
        // Without a head there is no status to report, so the transport error goes to the caller.
        // With one, the status still counts: a 400 whose body broke off remains a 400.
        if (!answered)
            return sent.release_error();
        // The head arrived but the body did not come whole: read as empty.
        body_complete = false;
    }
    // A partial body is dropped, not passed on, so a caller cannot take a fragment for the whole
    // answer.
    if (body_complete)
        answer.body = replace_invalid_utf8(raw);
    secure_clear(raw);
    return answer;
}

std::string identity_account_url(
    IdentityEndpoints const& endpoints, std::string_view operation, std::string_view api_key)
{
    // The operation follows a colon in the path: "lookup" gives ".../v1/accounts:lookup?key=...".
    return with_key(endpoints.identity + "/v1/accounts:" + std::string(operation), api_key);
}

std::string secure_token_url(IdentityEndpoints const& endpoints, std::string_view api_key)
{
    return with_key(endpoints.securetoken + "/v1/token", api_key);
}

HttpResult<IdentityAnswer> call_account_api(HttpClient& client, IdentityEndpoints const& endpoints,
    std::string_view api_key, std::string_view operation, OrderedJson const& body)
{
    return post_identity_request(
        client, identity_account_url(endpoints, operation, api_key), HttpBody::json(body), endpoints.request_timeout);
}

Result<IdentityAnswer> successful_answer(HttpResult<IdentityAnswer> sent, std::string_view network_message)
{
    if (sent.is_error())
        return Error(std::string(network_message) + sent.error_text());
    auto answer = sent.release_value();
    if (!answer.is_success()) {
        // The message is taken from the body before the body is wiped; the order cannot be turned
        // round.
        auto message = parse_firebase_error(answer.body, static_cast<std::uint16_t>(answer.status));
        secure_clear(answer.body);
        return Error(std::move(message));
    }
    return answer;
}

Result<Json> answer_json(IdentityAnswer const& answer, std::string_view invalid_message)
{
    auto parsed = parse_json_strict_without_excerpt(answer.body);
    if (parsed.is_error())
        return parsed.release_error().with_prefix(invalid_message);
    return parsed.release_value();
}

Result<Json> successful_json(
    HttpResult<IdentityAnswer> sent, std::string_view network_message, std::string_view invalid_message)
{
    auto answer = TRY(successful_answer(std::move(sent), network_message));
    // Kept as a Result and returned after the wipe, so the body is cleared for good and bad JSON
    // alike.
    auto json = answer_json(answer, invalid_message);
    secure_clear(answer.body);
    return json;
}

std::string parse_firebase_error(std::string_view body, std::uint16_t status)
{
    // Used whenever the body is not JSON of the form {"error":{"message":"..."}}, including the
    // empty body of a reply that was cut short.
    auto fallback = "Firebase Auth error (HTTP " + std::to_string(status) + ")";
    auto parsed = parse_json_strict(body);
    if (parsed.is_error())
        return fallback;
    auto const& value = parsed.value();
    if (!value.is_object() || !value.contains("error") || !value["error"].is_object())
        return fallback;
    auto const& error = value["error"];
    if (!error.contains("message") || !error["message"].is_string())
        return fallback;
    auto code = error["message"].get<std::string>();
    for (auto const& [known, message] : error_messages) {
        if (code == known)
            return std::string(message);
    }
    // The service may add details after this code, which the exact comparison above misses; the
    // start of the text is enough.
    if (code.starts_with("WEAK_PASSWORD"))
        return std::string(weak_password_message);
    // An unlisted code is shown as it came: "SOME_CODE" with status 400 reads "Authentication
    // error (400): SOME_CODE".
    return "Authentication error (" + std::to_string(status) + "): " + code;
}

// Accepts an optional sign followed by decimal digits and nothing else. Blanks, a lone sign, other
// characters and values beyond 64 bits give nothing, so the caller can choose a default.
std::optional<std::int64_t> parse_expires_in(std::optional<std::string_view> text)
{
    if (!text || text->empty())
        return std::nullopt;
    std::string_view digits = *text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    // Accumulated as a negative number, so the most negative value fits too.
    std::int64_t value = 0;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        int digit = c - '0';
        // Tests the next step before taking it, since signed overflow is undefined. Division
        // rounds toward zero, which makes the bound exact: after 922337203685477580 a last digit
        // of 8 still fits, a 9 does not.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        // "36" runs 0, -3, -36 and is turned round to 36 at the end.
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The lowest value has no positive counterpart in 64 bits, so 9223372036854775808 is refused
    // without a minus sign and accepted with one.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

std::int64_t token_lifetime_seconds(Json const& answer, std::string_view member)
{
    // The lifetime is expected as a string: a JSON number counts as absent and gives the default,
    // as does text that does not parse.
    auto text = string_member(answer, member);
    if (!text)
        return default_token_lifetime_seconds;
    return parse_expires_in(*text).value_or(default_token_lifetime_seconds);
}

std::int64_t expiry_after(std::int64_t now_ms, std::int64_t lifetime_seconds)
{
    std::int64_t lifetime_ms = 0;
    std::int64_t expiry = 0;
    // The builtins return true on overflow, either in turning seconds into milliseconds or in
    // adding them to now; the default lifetime is used then. With now_ms 1000 and 3600 seconds the
    // result is 3601000.
    if (__builtin_mul_overflow(lifetime_seconds, std::int64_t { 1000 }, &lifetime_ms)
        || __builtin_add_overflow(now_ms, lifetime_ms, &expiry))
        return now_ms + default_token_lifetime_seconds * 1000;
    return expiry;
}

std::optional<std::string> string_member(Json const& answer, std::string_view member)
{
    // A missing member, one of another type and an answer that is no object all look the same to
    // the caller.
    if (!answer.is_object())
        return std::nullopt;
    auto it = answer.find(member);
    if (it == answer.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Answers false for every failure, so false means "not confirmed" and not necessarily
// "unverified".
bool lookup_email_verified(
    HttpClient& client, IdentityEndpoints const& endpoints, std::string_view api_key, std::string const& id_token)
{
    OrderedJson body = OrderedJson::object();
    body["idToken"] = id_token;
    auto sent = call_account_api(client, endpoints, api_key, "lookup", body);
    if (sent.is_error())
        return false;
    // The answer is read whatever its status: anything but a verified first
    // user reads as not verified.
    auto parsed = parse_json_strict(sent.value().body);
    // Wiped before the parse result is looked at, so the early returns below leave no reply text
    // behind.
    secure_clear(sent.value().body);
    if (parsed.is_error())
        return false;
    auto const& value = parsed.value();
    if (!value.is_object() || !value.contains("users") || !value["users"].is_array() || value["users"].empty())
        return false;
    auto const& first = value["users"][0];
    if (!first.is_object() || !first.contains("emailVerified") || !first["emailVerified"].is_boolean())
        return false;
    return first["emailVerified"].get<bool>();
}

Result<void> firebase_send_verification_email_raw(
    HttpClient& client, IdentityEndpoints const& endpoints, std::string_view api_key, std::string const& id_token)
{
    OrderedJson body = OrderedJson::object();
    body["idToken"] = id_token;
    body["requestType"] = "VERIFY_EMAIL";
    // Only success or failure matters here; the content of a successful answer is dropped unread.
    TRY(successful_answer(call_account_api(client, endpoints, api_key, "sendOobCode", body),
        "Network error sending verification email: "));
    return {};
}

} // namespace dovoz
