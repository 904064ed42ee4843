/*
 * Runs Google sign-in through the system browser and a short-lived HTTP listener on this computer.
 * firebase_google_desktop_pkce binds the listener, opens the consent page with a fresh state and
 * challenge, waits for the callback, redeems the code together with the verifier, and passes
 * Google's ID token on to the identity service. The order matters: the redirect address needs the
 * bound port, and the same address goes into both the consent page and the code exchange.
 * Verifier, code and token are wiped as soon as their step is over.
 */
#include "auth/google_pkce.h"

#include "auth/google_identity.h"
#include "platform/base64.h"
#include "platform/crypto.h"
#include "platform/loopback_http_server.h"
#include "platform/url.h"

#include <map>
#include <optional>

namespace dovoz {

namespace {

constexpr std::string_view page_style = "background:#09090B;color:#F4F4F5;font-family:sans-serif;padding:40px";

// The pages are fixed texts: nothing from the request is copied into them, so a callback cannot
// put markup of its own on the page.
std::string const cancelled_page = "<html><body style='" + std::string(page_style)
    + "'><h2>Sign-In Cancelled or Denied</h2><p>You may close this tab and return to Vorsel Doror.</p></body></html>";
std::string const state_mismatch_page
    = "<html><body style='background:#09090B;color:#FF4567;font-family:sans-serif;padding:40px'>"
      "<h2>Security Verification Failed</h2><p>OAuth CSRF state mismatch.</p></body></html>";
std::string const signed_in_page = "<html><body style='" + std::string(page_style)
    + "'><h2 style='color:#C6F56B'>Vorsel Doror Signed In</h2><p>Authentication succeeded. You can close this "
      "window and return to Vorsel Doror.</p></body></html>";
std::string const missing_code_page
    = "<html><body style='" + std::string(page_style) + "'><h2>Missing Authorization Code</h2></body></html>";

std::string callback_page(std::string_view status, std::string const& body)
{
    return http_answer(status, "text/html; charset=utf-8", body);
}

// The callback's query as a map; a repeated name keeps its last value.
// Nothing when the target does not make a URL.
std::optional<std::map<std::string, std::string>> callback_query(std::string const& target)
{
    // A request target is only a path and query, so a fixed origin is put in front to make it a
    // whole URL for the parser. The origin itself is not used afterwards.
    auto url = parse_url("http://127.0.0.1" + target);
    if (url.is_error())
        return std::nullopt;
    std::map<std::string, std::string> query;
    for (auto& [name, value] : form_urldecode(url.value().query.value_or("")))
        query[std::move(name)] = std::move(value);
    return query;
}

} // namespace

std::string pkce_challenge(std::string_view verifier)
{
    // The raw 32 digest bytes are encoded, not their hexadecimal text, as the S256 method
    // requires.
    auto digest = sha256_of({ verifier });
    return base64url_encode({ reinterpret_cast<char const*>(digest.data()), digest.size() });
}

PkceValues make_pkce_values()
{
    PkceValues values;
    // One UUID's 32 digits would fall short of the 43 characters PKCE asks of a verifier; two give
    // 64, within its limit of 128.
    values.verifier = random_uuid_hex() + random_uuid_hex();
    values.challenge = pkce_challenge(values.verifier);
    values.state = random_uuid_hex();
    return values;
}

std::string loopback_redirect_uri(std::uint16_t port)
{
    // The literal address matches the IPv4 listener; the name localhost could resolve to ::1,
    // where nothing of this sign-in listens.
    return "http://127.0.0.1:" + std::to_string(port) + "/auth/callback";
}

std::string google_authorization_url(IdentityEndpoints const& endpoints, std::string const& client_id,
    std::string const& redirect_uri, PkceValues const& pkce)
{
    return endpoints.google_auth + "/o/oauth2/v2/auth?"
        + form_urlencode({ { "client_id", client_id }, { "redirect_uri", redirect_uri }, { "response_type", "code" },
            { "scope", "openid email profile" }, { "state", pkce.state }, { "code_challenge", pkce.challenge },
            { "code_challenge_method", "S256" }, { "prompt", "select_account" } });
}

Result<std::string> await_loopback_oauth_code(
    LoopbackListener& listener, std::string const& expected_state, Deadline deadline)
{
    LoopbackServeOptions options;
    // Only the head matters: the code and state are in the request target.
    options.limits = { 8192, 0 };
    options.connection_timeout = browser_connection_timeout;
    options.accept_error_prefix = "Loopback callback accept error: ";
    options.timeout_message = std::string(browser_wait_timeout_message);

    // Filled by each branch that ends the wait, just before it returns true. The dereference after
    // the loop relies on that: a new branch that returns true must set it too.
    std::optional<Result<std::string>> outcome;
    LoopbackListener* const listeners[] { &listener };
    TRY(serve_loopback_http(listeners, options, deadline, [&](LoopbackHttpRequest const& request) -> LoopbackHandled {
        auto query = callback_query(request.path);
        if (!query)
            return {};
        // The state decides first: without it, a request is not the
        // browser coming back from Google, whatever else it says.
        auto state = query->find("state");
        // The comparison takes the same time wherever the values differ, so response times do not
        // help in guessing the state. A mismatch leaves outcome unset and the wait goes on.
        if (state == query->end() || !constant_time_equals(state->second, expected_state))
            return { callback_page("403 Forbidden", state_mismatch_page), false };
        // An error is looked for before a code, so a callback that carries both fails.
        if (auto error = query->find("error"); error != query->end()) {
            outcome = Error("Google sign-in returned error: " + error->second);
            return { callback_page("400 Bad Request", cancelled_page), true };
        }
        if (auto code = query->find("code"); code != query->end()) {
            outcome = std::move(code->second);
            return { callback_page("200 OK", signed_in_page), true };
        }
        outcome = Error("OAuth callback did not contain a code.");
        return { callback_page("400 Bad Request", missing_code_page), true };
    }));
    return std::move(*outcome);
}

Result<std::string> exchange_google_code(IdentityContext const& context, std::string const& code,
    std::string const& verifier, std::string const& redirect_uri)
{
    auto const& config = context.config;
    auto form = HttpBody::form({ { "client_id", config.google_client_id }, { "code", code },
        { "code_verifier", verifier }, { "grant_type", "authorization_code" }, { "redirect_uri", redirect_uri },
        { "client_secret", config.google_client_secret } });
    auto sent = post_identity_request(
        context.client, context.endpoints.google_token + "/token", std::move(form), context.endpoints.request_timeout);
    if (sent.is_error())
        return Error("Google token exchange failed: " + sent.error_text());
    auto answer = sent.release_value();
    // The error gives the status alone; the body is wiped and not quoted.
    if (answer.status >= 400) {
        secure_clear(answer.body);
        return Error("Google OAuth token exchange rejected (" + std::to_string(answer.status) + ").");
    }
    // The parse result is held, not unwrapped at once, so that the body is wiped even when the
    // JSON is bad and TRY returns on the next statement.
    auto json = answer_json(answer, "Invalid Google token JSON: ");
    secure_clear(answer.body);
    auto id_token = string_member(TRY(std::move(json)), "id_token");
    if (!id_token)
        return Error("Google token response missing id_token");
    return std::move(*id_token);
}

Result<AuthSession> firebase_google_desktop_pkce(IdentityContext const& context, BrowserOpener const& open_browser)
{
    // Port 0 lets the system pick a free port, which is read back below.
    auto bound = LoopbackListener::bind(LoopbackAddress::IPv4, 0);
    if (bound.is_error())
        return Error(std::string(listener_bind_error_prefix) + bound.error_text());
    // Held in an optional so that it can be closed before the function ends.
    std::optional<LoopbackListener> listener(bound.release_value());
    auto port = listener->local_port();
    if (port.is_error())
        return Error(std::string(port_lookup_error_prefix) + port.error_text());

    auto redirect_uri = loopback_redirect_uri(port.value());
    auto pkce = make_pkce_values();
    // The listener is already bound here, so even a very quick redirect finds the port open.
    TRY(open_browser(google_authorization_url(context.endpoints, context.config.google_client_id, redirect_uri, pkce)));

    // The wait is counted from the moment the opener returns.
    auto deadline = std::chrono::steady_clock::now() + context.endpoints.browser_sign_in_wait;
    auto code = await_loopback_oauth_code(*listener, pkce.state, deadline);
    // The port is closed once the wait is over, whatever its result, and before the slower network
    // calls.
    listener.reset();
    if (code.is_error()) {
        secure_clear(pkce.verifier);
        return code.release_error();
    }

    auto google_id_token = exchange_google_code(context, code.value(), pkce.verifier, redirect_uri);
    // Code and verifier have served their purpose whether or not the exchange worked, so they are
    // wiped before its result is checked.
    secure_clear(code.value());
    secure_clear(pkce.verifier);
    if (google_id_token.is_error())
        return google_id_token.release_error();
    auto session = firebase_sign_in_with_google_id_token(context, google_id_token.value());
    secure_clear(google_id_token.value());
    return session;
}

} // namespace dovoz
