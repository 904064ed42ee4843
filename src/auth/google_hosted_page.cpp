/*
 * Runs a Google sign-in through a page served on loopback and stores the resulting session.
 * firebase_hosted_google_loopback binds the listeners, opens the browser at an address carrying a
 * random state, and serves requests until one ends the run or the deadline passes. Each request
 * goes through route_hosted_page_request, which compares the state and reports an outcome, with
 * the posted tokens when the page has completed. Only after the listeners are closed does
 * verify_and_store_firebase_google_token look the ID token up and write the session.
 */
#include "auth/google_hosted_page.h"

#include "auth/google_identity.h"
#include "auth/session_store.h"
#include "platform/crypto.h"
#include "platform/elapsed.h"
#include "platform/unicode_text.h"
#include "platform/url.h"

#include <cerrno>
#include <string_view>

namespace dovoz {

namespace {

// The page in three pieces: the configuration JSON goes between the first
// two, the state JSON between the last two.
constexpr std::string_view page_head = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Vorsel Doror — Sign in with Google</title>
<style>
  * { box-sizing: border-box; }
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center; padding: 24px; background: #09090b; color: #f4f4f5; font-family: -apple-system, BlinkMacSystemFont, "Inter", sans-serif; }
  .card { width: 100%; max-width: 420px; background: #141419; border: 1px solid #25252c; border-radius: 16px; padding: 28px; box-shadow: 0 20px 50px rgba(0, 0, 0, 0.5); }
  h1 { font-size: 18px; font-weight: 600; margin: 0 0 8px; }
  p { font-size: 13px; color: #a1a1aa; line-height: 1.5; margin: 0 0 20px; }
  button { width: 100%; border-radius: 10px; padding: 11px 16px; font-size: 13px; font-weight: 600; cursor: pointer; border: none; }
  #googleBtn { background: #c6f56b; color: #09090b; }
  #googleBtn:disabled { opacity: 0.55; cursor: default; }
  #cancelBtn { background: #1c1c23; color: #a1a1aa; border: 1px solid #25252c; margin-top: 10px; }
  .status { font-size: 12px; color: #a1a1aa; margin-top: 16px; overflow-wrap: anywhere; word-break: break-word; }
  .status.ok { color: #c6f56b; font-weight: 500; }
  .status.err { color: #ff4567; }
</style>
</head>
<body>
<main class="card">
  <h1>Continue with Google</h1>
  <p>Sign in with your Google account for <strong>Vorsel Doror</strong>.</p>
  <button id="googleBtn" type="button">Continue with Google</button>
  <button id="cancelBtn" type="button">Cancel</button>
  <div id="status" class="status">Click above to select your Google account.</div>
</main>
<script type="module">
  import { initializeApp } from "https://www.gstatic.com/firebasejs/11.0.2/firebase-app.js";
  import { getAuth, GoogleAuthProvider, signInWithPopup, getRedirectResult } from "https://www.gstatic.com/firebasejs/11.0.2/firebase-auth.js";

  const firebaseConfig = )html";

// Ends the configuration statement and opens the one for the state. The inserted values are
// complete JSON, quotes included, so the pieces add none of their own.
constexpr std::string_view page_middle = R"html(;
  const expectedState = )html";

// Split off from the rest of the script so that the emulator connection can be put in right after
// getAuth, before any sign-in call uses auth.
constexpr std::string_view page_tail_start = R"html(;

  const app = initializeApp(firebaseConfig);
  const auth = getAuth(app);
)html";

// Only with the local test emulator, which issues the sessions of such a
// start: the page signs in there too, so its tokens go back to their issuer.
constexpr std::string_view page_emulator_start = R"html(  const { connectAuthEmulator } = await import("https://www.gstatic.com/firebasejs/11.0.2/firebase-auth.js");
  connectAuthEmulator(auth, )html";

constexpr std::string_view page_emulator_end = R"html(, { disableWarnings: true });
)html";

// The part of the script that signs in and reports back. complete() posts the state with both
// tokens, sending null when there is no refresh token, which read_payload accepts. If the post is
// refused after a click, the error text is shown and the button is enabled again; the server is
// still waiting then, so the user can try once more.
constexpr std::string_view page_tail = R"html(  const provider = new GoogleAuthProvider();
  provider.setCustomParameters({ prompt: "select_account" });

  const googleBtn = document.getElementById("googleBtn");
  const cancelBtn = document.getElementById("cancelBtn");
  const statusLine = document.getElementById("status");

  async function complete(user) {
    const idToken = await user.getIdToken();
    const refreshToken = user.refreshToken || null;
    statusLine.textContent = "Verifying session with Vorsel Doror...";
    const response = await fetch("/auth/complete", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ state: expectedState, idToken, refreshToken }),
    });
    if (!response.ok) {
      throw new Error(await response.text());
    }
    statusLine.className = "status ok";
    statusLine.textContent = "Signed in! You may close this tab and return to Vorsel Doror.";
    googleBtn.disabled = true;
    setTimeout(() => window.close(), 700);
  }

  googleBtn.addEventListener("click", async () => {
    googleBtn.disabled = true;
    statusLine.className = "status";
    statusLine.textContent = "Waiting for Google sign-in window...";
    try {
      const result = await signInWithPopup(auth, provider);
      await complete(result.user);
    } catch (error) {
      googleBtn.disabled = false;
      if (error && error.code === "auth/popup-blocked") {
        statusLine.textContent = "Browser blocked automatic popup — click Continue with Google above.";
        return;
      }
      statusLine.className = "status err";
      statusLine.textContent = (error && (error.message || error.code)) || "Google sign-in failed.";
    }
  });

  cancelBtn.addEventListener("click", async () => {
    try {
      await fetch("/auth/cancel?state=" + encodeURIComponent(expectedState), { method: "POST" });
    } catch (ignored) {
    }
    window.close();
  });

  getRedirectResult(auth)
    .then((result) => (result && result.user ? complete(result.user) : undefined))
    .catch(() => {});
</script>
</body>
</html>
)html";

// Sent when the page or the cancel request comes without the right state; the refusal does not end
// the run.
constexpr std::string_view invalid_state_text = "Invalid session state.";

// JSON fit to stand inside a script element.
std::string script_safe(std::string json)
{
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

// The page contains the run's state, hence the no-store header; the refusals sent through here get
// it too.
std::string page_answer(std::string_view status, std::string_view body)
{
    return http_answer(status, "text/html; charset=utf-8", body, { { "Cache-Control", "no-store" } });
}

std::string empty_answer(std::string_view status) { return http_answer(status, "", ""); }

// Whether the first query pair named state holds the run's state.
bool carries_state(std::optional<std::string> const& query, std::string const& state)
{
    // The first pair named state decides: with state=wrong followed by the right one the answer is
    // false. A request without a query has no such pair and is refused as well.
    for (auto const& [name, value] : form_urldecode(query.value_or(""))) {
        if (name == "state")
            return constant_time_equals(value, state);
    }
    return false;
}

// The false flag goes with every answer after which serving continues, the counterpart of the true
// one in ending.
HostedPageRoute keep_waiting(std::string answer)
{
    return { { std::move(answer), false }, HostedPageRoute::Outcome::KeepWaiting, std::nullopt };
}

// Marks the answer as the last of the run. The payload is passed only for Completed; a cancelled
// run leaves it empty.
HostedPageRoute ending(std::string answer, HostedPageRoute::Outcome outcome,
    std::optional<BridgeAuthPayload> payload = std::nullopt)
{
    return { { std::move(answer), true }, outcome, std::move(payload) };
}

// Gives nothing when the body is not a JSON object or lacks state or idToken. The state is only
// read here; the caller compares it.
std::optional<BridgeAuthPayload> read_payload(std::string const& body)
{
    // The strict reader refuses a member given twice.
    auto parsed = parse_json_strict_without_excerpt(body);
    if (parsed.is_error() || !parsed.value().is_object())
        return std::nullopt;
    auto const& value = parsed.value();
    auto state = string_member(value, "state");
    auto id_token = string_member(value, "idToken");
    if (!state || !id_token)
        return std::nullopt;
    BridgeAuthPayload payload { std::move(*state), std::move(*id_token), std::nullopt };
    // An absent or null refreshToken leaves the field empty, while any other value that is not a
    // string rejects the whole payload.
    if (auto refresh = value.find("refreshToken"); refresh != value.end() && !refresh->is_null()) {
        if (!refresh->is_string())
            return std::nullopt;
        payload.refresh_token = refresh->get<std::string>();
    }
    return payload;
}

} // namespace

Result<LocalhostListeners> bind_localhost_listeners(std::uint16_t first_ipv4_port)
{
    constexpr int attempts = 16;
    std::string in_use;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Only the first attempt uses the requested port; port 0 afterwards lets the system pick a
        // new one. Say 5000 is requested and [::1]:5000 is taken: the second attempt might get
        // 49200 for IPv4 and then asks for 49200 on IPv6 too.
        auto ipv4 = LoopbackListener::bind(LoopbackAddress::IPv4, attempt == 0 ? first_ipv4_port : 0);
        // A failure on the IPv4 side ends the search at once, even when the requested port is
        // simply in use. Only an IPv6 port already in use leads to another attempt.
        if (ipv4.is_error())
            return Error(std::string(listener_bind_error_prefix) + ipv4.error_text());
        // The actual port has to be read back, because with port 0 it is not known until the
        // system has chosen it.
        auto port = ipv4.value().local_port();
        if (port.is_error())
            return Error(std::string(port_lookup_error_prefix) + port.error_text());
        auto ipv6 = LoopbackListener::bind(LoopbackAddress::IPv6, port.value());
        if (ipv6.is_ok())
            return LocalhostListeners { ipv4.release_value(), ipv6.release_value(), port.value() };
        switch (ipv6.error().code) {
        case EADDRINUSE:
            // Someone else holds [::1] on this port: try another pair.
            in_use = ipv6.error_text();
            continue;
        case EADDRNOTAVAIL:
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
            // No IPv6 loopback on this machine, so localhost means 127.0.0.1.
            return LocalhostListeners { ipv4.release_value(), std::nullopt, port.value() };
        default:
            return Error(std::string(listener_bind_error_prefix) + ipv6.error_text());
        }
    }
    // Reached only when all 16 attempts found the IPv6 port in use; in_use holds the text of the
    // last such error.
    return Error(std::string(listener_bind_error_prefix) + in_use);
}

std::string hosted_page_url(std::uint16_t port, std::string const& state)
{
    // The state is added without escaping, so it must consist of characters a query can hold as
    // they are, as hex digits do.
    return "http://localhost:" + std::to_string(port) + "/auth/google?state=" + state;
}

std::string render_hosted_sign_in_page(
    FirebaseConfig const& config, std::string const& state, std::optional<std::string> const& emulator_host)
{
    // Json keeps its keys in ascending order: apiKey, appId, authDomain, projectId.
    Json firebase = Json::object();
    // Only these four fields go to the browser; the Google client id and secret of the same record
    // are left out.
    firebase["apiKey"] = config.api_key;
    firebase["appId"] = config.app_id;
    firebase["authDomain"] = config.auth_domain;
    firebase["projectId"] = config.project_id;
    std::string page(page_head);
    page += script_safe(to_compact_json(firebase));
    page += page_middle;
    // Encoding the state as a JSON string supplies the quotes and escapes the script needs.
    page += script_safe(to_compact_json(Json(state)));
    page += page_tail_start;
    if (emulator_host) {
        page += page_emulator_start;
        page += script_safe(to_compact_json(Json("http://" + *emulator_host)));
        page += page_emulator_end;
    }
    page += page_tail;
    return page;
}

HostedPageRoute route_hosted_page_request(
    LoopbackHttpRequest const& request, std::string const& state, std::string const& page)
{
    // The request line has only a path and query, so a fixed origin is put in front for the
    // parser. A target that does not parse is treated as "/", which matches no route and ends in
    // the 204 answer.
    auto url = parse_url("http://localhost" + request.path);
    if (url.is_error())
        url = parse_url("http://localhost/");
    auto const& path = url.value().path;
    auto const& query = url.value().query;

    // Serving the page does not use up the state, so the browser can load it again during the same
    // run. A wrong state also keeps the run waiting, so a stray request cannot end the user's
    // sign-in.
    if (request.method == "GET" && path == "/auth/google") {
        if (carries_state(query, state))
            return keep_waiting(page_answer("200 OK", page));
        return keep_waiting(page_answer("403 Forbidden", invalid_state_text));
    }
    // Cancelling takes a POST with the state in the query; a GET of the same path falls through to
    // the 204 answer and changes nothing.
    if (request.method == "POST" && path == "/auth/cancel") {
        if (carries_state(query, state))
            return ending(empty_answer("200 OK"), HostedPageRoute::Outcome::Cancelled);
        return keep_waiting(page_answer("403 Forbidden", invalid_state_text));
    }
    if (request.method == "POST" && path == "/auth/complete") {
        auto payload = read_payload(request.body);
        // The payload test comes first because the other two read from it. A blank token is turned
        // away here, so the run goes on instead of ending with a lookup that has nothing to check.
        if (payload && constant_time_equals(payload->state, state)
            && !trim_unicode_white_space(payload->id_token).empty())
            return ending(http_answer("200 OK", "application/json", R"({"ok":true})"),
                HostedPageRoute::Outcome::Completed, std::move(payload));
        return keep_waiting(http_answer("403 Forbidden", "text/plain", "Invalid state or missing idToken"));
    }
    // Whatever else the browser asks for, such as an icon, gets an empty answer and leaves the run
    // waiting.
    return keep_waiting(empty_answer("204 No Content"));
}

// Takes the uid, e-mail, name and verified flag from the service's lookup answer, not from the
// page, which posts only tokens and the state. Nothing is stored unless the lookup succeeds and
// names a user with a localId.
Result<AuthSession> verify_and_store_firebase_google_token(
    IdentityContext const& context, BridgeAuthPayload const& payload)
{
    OrderedJson body = OrderedJson::object();
    body["idToken"] = payload.id_token;
    auto sent = call_account_api(context.client, context.endpoints, context.config.api_key, "lookup", body);
    auto json = TRY(successful_json(
        std::move(sent), "Network error verifying Google sign-in: ", "Invalid Firebase lookup JSON: "));
    // An answer that is not an object is mapped to end(), so the next test handles it like a
    // missing users member. That test must compare with end() before it looks at users.
    auto users = json.is_object() ? json.find("users") : json.end();
    if (users == json.end() || !users->is_array() || users->empty())
        return Error("Google account lookup returned no verified user.");
    auto const& user = users->front();
    auto uid = string_member(user, "localId");
    if (!uid)
        return Error("Verified Firebase user missing uid.");

    // One reading serves both the sign-in time and the expiry, so the two are counted from the
    // same moment.
    auto now = unix_now_ms();
    AuthSession session;
    session.uid = std::move(*uid);
    session.email = string_member(user, "email").value_or("");
    if (auto name = string_member(user, "displayName"); name && !name->empty())
        session.display_name = std::move(*name);
    // Only an explicit false means unverified.
    auto verified = user.find("emailVerified");
    session.email_verified = verified == user.end() || !verified->is_boolean() || verified->get<bool>();
    session.provider_id = std::string(google_provider_id);
    // The page's token says nothing we read about its lifetime: one hour.
    session.expires_at_ms = expiry_after(now, default_token_lifetime_seconds);
    session.signed_in_at_ms = now;
    session.offline_local_only = false;
    // The payload is const, so the vault record gets copies of the tokens, and the caller remains
    // responsible for clearing the originals. A failed write returns its error and no session.
    TRY(persist_tokens(
        context.session_vault, { session, payload.id_token, payload.refresh_token, context_issuer(context) }));
    return session;
}

Result<AuthSession> firebase_hosted_google_loopback(IdentityContext const& context, BrowserOpener const& open_browser)
{
    // Binding comes first because the page's address needs the port. The optional lets the
    // listeners be closed before the function ends.
    std::optional<LocalhostListeners> listeners(TRY(bind_localhost_listeners()));
    auto state = random_uuid_hex() + random_uuid_hex();
    TRY(open_browser(hosted_page_url(listeners->port, state)));
    auto page = render_hosted_sign_in_page(context.config, state, context.endpoints.emulator_host);

    // The wait is counted from after the browser was opened, on the steady clock, so a change of
    // the system time neither shortens nor extends it.
    auto deadline = std::chrono::steady_clock::now() + context.endpoints.browser_sign_in_wait;
    LoopbackServeOptions options;
    options.connection_timeout = browser_connection_timeout;
    options.accept_error_prefix = "Loopback accept error: ";
    options.timeout_message = std::string(browser_wait_timeout_message);
    // These pointers refer into listeners, so it must not be reset until serve_loopback_http has
    // returned.
    std::vector<LoopbackListener*> serving { &listeners->ipv4 };
    if (listeners->ipv6)
        serving.push_back(&*listeners->ipv6);

    // Both variables carry the result out of the callback. Each request overwrites them, so after
    // serving they describe the last one handled.
    HostedPageRoute::Outcome outcome = HostedPageRoute::Outcome::KeepWaiting;
    std::optional<BridgeAuthPayload> payload;
    auto served = serve_loopback_http(serving, options, deadline, [&](LoopbackHttpRequest const& request) {
        auto route = route_hosted_page_request(request, state, page);
        outcome = route.outcome;
        payload = std::move(route.payload);
        return std::move(route.handled);
    });
    // Nothing is served any more while the token is checked.
    listeners.reset();
    // Checked only after the reset, so the listeners are closed on a timeout or accept error too.
    // The outcome is looked at only when serving succeeded.
    TRY(std::move(served));
    if (outcome == HostedPageRoute::Outcome::Cancelled)
        return Error("Google sign-in cancelled in browser.");
    // Of the two outcomes that end a run, Completed is the one left here, and its route carries a
    // payload. The result is kept without TRY so that the payload's tokens are cleared even when
    // the check or the storing failed.
    auto session = verify_and_store_firebase_google_token(context, *payload);
    secure_clear(payload->id_token);
    if (payload->refresh_token)
        secure_clear(*payload->refresh_token);
    return session;
}

} // namespace dovoz
