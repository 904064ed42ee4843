/*
 * Plays an account service over two loopback HTTP servers, holding accounts, tokens and sent mail
 * in memory. Requests on both servers go through serve(), which applies the override for the path,
 * checks the API key and passes the request to handle(), which picks the operation. The operations
 * share maps guarded by m_mutex: tokens lead to an address, and the address leads to the account.
 * One counter numbers both accounts and tokens. Tests add accounts and overrides through the
 * public methods while the servers run, then read back the issued tokens, the outbox and the
 * recorded requests.
 */
#include "fakes/fake_identity_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace dovoz::testing {

namespace {

// A body that doesn't parse, or that parses to something other than an object, becomes an empty
// object. The operations can then ask for members without checking first, and bad input ends in
// their ordinary error codes.
Json json_body(httplib::Request const& request)
{
    auto body = Json::parse(request.body, nullptr, false);
    return body.is_object() ? body : Json::object();
}

// A member of another type counts as missing: both give an empty string, so a number sent as
// "password" is treated like no password.
std::string text_member(Json const& body, char const* name)
{
    return body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : std::string();
}

// The service keeps and answers addresses in lower case, whatever was typed.
std::string canonical_email(Json const& body)
{
    auto email = text_member(body, "email");
    for (auto& c : email) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return email;
}

// A loose check: there must be something on each side of the first "@". "a@b" passes, while "@b",
// "a@" and "ab" fail.
bool is_email_address(std::string const& email)
{
    auto at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size();
}

// Number 3 with prefix "fakeIdToken" gives "fakeIdToken0003-" and 32 hex digits. The part up to
// the dash is what token_head() cuts out, so a prefix must not contain a dash itself. The longest
// prefix in use has 16 characters; even with a 20-digit number the text takes 69 characters and
// fits the buffer.
std::string numbered(char const* prefix, std::size_t number, std::mt19937_64& random)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s%04zu-%016llx%016llx", prefix, number,
        static_cast<unsigned long long>(random()), static_cast<unsigned long long>(random()));
    return text;
}

} // namespace

IdentityRouteOverride IdentityRouteOverride::answering(int status, std::string body)
{
    IdentityRouteOverride override_;
    override_.behaviour.status = status;
    override_.behaviour.error_body = std::move(body);
    return override_;
}

// The status goes out twice, as the HTTP status and as error.code in the body, so that the two
// agree.
IdentityRouteOverride IdentityRouteOverride::failing(std::string const& code, int status)
{
    return answering(status, FakeIdentityService::error_body(code, status));
}

IdentityRouteOverride IdentityRouteOverride::raw(std::string body)
{
    IdentityRouteOverride override_;
    override_.behaviour.raw_body = std::move(body);
    return override_;
}

// The route still does its work: a truncated sign-up has created the account and issued tokens,
// even if the client can't read them.
IdentityRouteOverride IdentityRouteOverride::truncated(std::size_t at)
{
    IdentityRouteOverride override_;
    override_.truncate_at = at;
    return override_;
}

// Only top-level members of the answer can be left out. In a lookup that means "kind" or "users",
// not the fields of the user inside the array.
IdentityRouteOverride IdentityRouteOverride::omitting(std::vector<std::string> members)
{
    IdentityRouteOverride override_;
    override_.omit_members = std::move(members);
    return override_;
}

IdentityRouteOverride IdentityRouteOverride::stalled(std::chrono::milliseconds delay)
{
    IdentityRouteOverride override_;
    override_.behaviour.delay_before_head = delay;
    return override_;
}

// For a token without a dash, npos + 1 wraps to 0 and the head is empty. An empty head is found in
// every text, so a leak check should be given only tokens from this fake.
std::string token_head(std::string const& token) { return token.substr(0, token.find('-') + 1); }

FakeIdentityService::FakeIdentityService(std::string api_key)
    : m_api_key(std::move(api_key))
{
    // The pattern takes any operation name, so an unknown one still reaches handle() and gets the
    // service's own 404 body.
    m_identity.post(R"(/v1/accounts:\w+)", [this](httplib::Request const& request, httplib::Response& response) {
        serve(m_identity, request.path, request, response);
    });
    m_securetoken.post("/v1/token", [this](httplib::Request const& request, httplib::Response& response) {
        serve(m_securetoken, request.path, request, response);
    });
    for (auto* server : { &m_identity, &m_securetoken }) {
        // One request per connection: a client's idle pooled connection would
        // otherwise hold up stopping the fake.
        server->server().set_keep_alive_max_count(1);
        // The failure is non-fatal and construction goes on, so a program that runs outside a test
        // has to look at port() itself.
        if (!server->start())
            ADD_FAILURE() << "the fake identity service could not listen on 127.0.0.1";
    }
}

// The explicit stop matters because members are destroyed in reverse order: the maps and m_mutex,
// declared after the servers, would go first, while handlers could still be using them.
FakeIdentityService::~FakeIdentityService()
{
    m_identity.stop();
    m_securetoken.stop();
}

std::string FakeIdentityService::endpoints_json() const
{
    Json endpoints = Json::object();
    endpoints["identity"] = identity_origin();
    endpoints["securetoken"] = securetoken_origin();
    return endpoints.dump();
}

// The address is stored as given, but sign-in and password reset look for its lower-case form, so
// pass it in lower case. Adding an address again replaces the account with one that has a new uid.
FakeAccount FakeIdentityService::add_account(std::string email, std::string password, bool email_verified)
{
    std::lock_guard lock(m_mutex);
    FakeAccount account { "uid-" + std::to_string(++m_counter), email, std::move(password), email_verified, "" };
    m_accounts[email] = account;
    return account;
}

FakeAccount FakeIdentityService::add_google_account(
    std::string google_id_token, std::string email, std::string full_name)
{
    std::lock_guard lock(m_mutex);
    // A Google account starts out verified. The address is copied here rather than moved because
    // it is still needed as the key of m_accounts and as the value in m_google_tokens.
    FakeAccount account { "uid-" + std::to_string(++m_counter), email, "", true, std::move(full_name) };
    m_accounts[email] = account;
    m_google_tokens[std::move(google_id_token)] = email;
    return account;
}

// Add the account first: the tokens are tied to the address without checking that an account
// exists for it.
FakeIdentityService::WebTokens FakeIdentityService::sign_in_on_the_web(std::string const& email)
{
    std::lock_guard lock(m_mutex);
    auto [id_token, refresh_token] = issue_tokens(email);
    return { id_token, refresh_token };
}

// The address must already have an account, since indexing the map would otherwise create a blank
// one. Tokens lead to the live account, so a lookup with an earlier ID token shows the new value.
void FakeIdentityService::set_email_verified(std::string const& email, bool verified)
{
    std::lock_guard lock(m_mutex);
    m_accounts[email].email_verified = verified;
}

std::optional<FakeAccount> FakeIdentityService::account(std::string const& email) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_accounts.find(email);
    if (it == m_accounts.end())
        return std::nullopt;
    return it->second;
}

// Refresh tokens stay known, so a client can recover through /v1/token. The expired tokens also
// remain in issued_tokens(), which keeps leak checks complete.
void FakeIdentityService::expire_id_tokens()
{
    std::lock_guard lock(m_mutex);
    m_id_tokens.clear();
}

// A second override for the same path replaces the first rather than merging with it, and it
// applies to every request until cleared.
void FakeIdentityService::set_route_override(std::string const& path, IdentityRouteOverride override_)
{
    std::lock_guard lock(m_mutex);
    m_overrides[path] = std::move(override_);
}

void FakeIdentityService::clear_route_overrides()
{
    std::lock_guard lock(m_mutex);
    m_overrides.clear();
}

std::vector<std::string> FakeIdentityService::issued_tokens() const
{
    std::lock_guard lock(m_mutex);
    return m_issued;
}

std::vector<FakeMail> FakeIdentityService::outbox() const
{
    std::lock_guard lock(m_mutex);
    return m_outbox;
}

// The colon is part of the match, so an operation has to be named in full. Token refreshes don't
// appear here, as they go to the other server.
std::vector<RecordedRequest> FakeIdentityService::account_requests(std::string const& operation) const
{
    std::vector<RecordedRequest> matching;
    for (auto const& request : m_identity.requests()) {
        if (request.path.ends_with(":" + operation))
            matching.push_back(request);
    }
    return matching;
}

// The status is only written into the body; the caller has to set the same HTTP status. The
// members keep this order because the object type preserves insertion order.
std::string FakeIdentityService::error_body(std::string const& code, int status)
{
    OrderedJson reason = OrderedJson::object();
    reason["message"] = code;
    reason["domain"] = "global";
    reason["reason"] = "invalid";
    OrderedJson error = OrderedJson::object();
    error["code"] = status;
    error["message"] = code;
    error["errors"] = OrderedJson::array({ reason });
    OrderedJson body = OrderedJson::object();
    body["error"] = error;
    return to_compact_json(body);
}

void FakeIdentityService::serve(
    LoopbackServer& server, std::string const& path, httplib::Request const& request, httplib::Response& response)
{
    // The override is copied and the lock released before anything slow happens. Holding m_mutex
    // through a stall would block the setters and all other requests, and the operations lock the
    // same non-recursive mutex themselves.
    std::optional<IdentityRouteOverride> override_;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_overrides.find(path); it != m_overrides.end())
            override_ = it->second;
    }
    auto behaviour = override_ ? override_->behaviour : FakeBehaviour {};
    // A stalled service has done nothing yet.
    stall(server, behaviour.delay_before_head);
    // The wait is over, so the delay is cleared before the behaviour is handed on to
    // answer_with_behaviour().
    behaviour.delay_before_head = std::chrono::milliseconds(0);
    // A replaced answer is sent before the key check and before handle(), so it issues no tokens
    // and changes no account. The same path is taken when the server began stopping during the
    // stall.
    bool replaced = behaviour.status < 200 || behaviour.status > 299 || behaviour.raw_body;
    if (replaced || server.stopping()) {
        answer_with_behaviour(server, behaviour, response, "", "application/json");
        return;
    }

    auto answer = request.get_param_value("key") == m_api_key
        ? handle(path, request)
        : Answer { 400, OrderedJson::parse(error_body("API key not valid. Please pass a valid API key.")) };
    // Errors from the operations go out whole: omitted members and truncation apply to successful
    // answers only.
    if (answer.status < 200 || answer.status > 299) {
        response.status = answer.status;
        response.set_content(to_compact_json(answer.body), "application/json");
        return;
    }
    if (override_) {
        for (auto const& member : override_->omit_members)
            answer.body.erase(member);
    }
    auto text = to_compact_json(answer.body);
    // A limit longer than the text leaves it complete.
    if (override_ && override_->truncate_at)
        text = text.substr(0, *override_->truncate_at);
    answer_with_behaviour(server, behaviour, response, std::move(text), "application/json");
}

// Called without m_mutex held, because each operation locks it.
FakeIdentityService::Answer FakeIdentityService::handle(std::string const& path, httplib::Request const& request)
{
    if (path == "/v1/token")
        return refresh(request);
    auto body = json_body(request);
    // For "/v1/accounts:signUp" the colon is at index 12, so the operation is the text from index
    // 13, "signUp".
    auto operation = path.substr(path.find(':') + 1);
    if (operation == "signUp")
        return sign_up(body);
    if (operation == "signInWithPassword")
        return sign_in(body);
    if (operation == "signInWithIdp")
        return sign_in_with_idp(body);
    if (operation == "lookup")
        return lookup(body);
    if (operation == "update")
        return update(body);
    if (operation == "sendOobCode")
        return send_oob_code(body);
    return { 404, OrderedJson::parse(error_body("NOT_FOUND", 404)) };
}

std::pair<std::string, std::string> FakeIdentityService::issue_tokens(std::string const& email)
{
    // The generator is static and so shared by all fakes in the process, whose mutexes are
    // separate. One per thread avoids a race between them.
    static thread_local std::mt19937_64 random { std::random_device {}() };
    // Both tokens of a pair carry the same number. On a new fake the first sign-up takes uid-1 and
    // then tokens numbered 0002, and the next sign-in gets 0003.
    auto number = ++m_counter;
    auto id_token = numbered("fakeIdToken", number, random);
    auto refresh_token = numbered("fakeRefreshToken", number, random);
    m_id_tokens[id_token] = email;
    m_refresh_tokens[refresh_token] = email;
    m_issued.push_back(id_token);
    m_issued.push_back(refresh_token);
    return { id_token, refresh_token };
}

// A missing token reads as an empty string, which is never issued, and gives null like an unknown
// one. The pointer leads into m_accounts, so use it only while m_mutex is held.
FakeAccount* FakeIdentityService::account_of_id_token(Json const& body)
{
    auto it = m_id_tokens.find(text_member(body, "idToken"));
    if (it == m_id_tokens.end())
        return nullptr;
    return &m_accounts[it->second];
}

FakeIdentityService::Answer FakeIdentityService::sign_up(Json const& body)
{
    auto email = canonical_email(body);
    auto password = text_member(body, "password");
    std::lock_guard lock(m_mutex);
    // The order decides which error is reported when several apply: a taken address with a short
    // password answers EMAIL_EXISTS. The length is counted in bytes, so five ASCII characters are
    // refused and six accepted.
    if (!is_email_address(email))
        return { 400, OrderedJson::parse(error_body("INVALID_EMAIL")) };
    if (m_accounts.contains(email))
        return { 400, OrderedJson::parse(error_body("EMAIL_EXISTS")) };
    if (password.size() < 6)
        return { 400, OrderedJson::parse(error_body("WEAK_PASSWORD : Password should be at least 6 characters")) };
    FakeAccount account { "uid-" + std::to_string(++m_counter), email, password, false, "" };
    m_accounts[email] = account;
    auto [id_token, refresh_token] = issue_tokens(email);

    OrderedJson answer = OrderedJson::object();
    answer["kind"] = "identitytoolkit#SignupNewUserResponse";
    answer["idToken"] = id_token;
    answer["email"] = email;
    answer["refreshToken"] = refresh_token;
    answer["expiresIn"] = "3600";
    answer["localId"] = account.uid;
    return { 200, answer };
}

FakeIdentityService::Answer FakeIdentityService::sign_in(Json const& body)
{
    auto email = canonical_email(body);
    if (!is_email_address(email))
        return { 400, OrderedJson::parse(error_body("INVALID_EMAIL")) };
    std::lock_guard lock(m_mutex);
    auto it = m_accounts.find(email);
    // An unknown address and a wrong password get the same answer, so a client can't tell them
    // apart.
    if (it == m_accounts.end() || it->second.password != text_member(body, "password"))
        return { 400, OrderedJson::parse(error_body("INVALID_LOGIN_CREDENTIALS")) };
    auto const account = it->second;
    auto [id_token, refresh_token] = issue_tokens(email);

    OrderedJson answer = OrderedJson::object();
    answer["kind"] = "identitytoolkit#VerifyPasswordResponse";
    answer["localId"] = account.uid;
    answer["email"] = account.email;
    // No displayName: the service's sign-in answer carries none, whatever
    // the account's name (the lookup does).
    answer["idToken"] = id_token;
    answer["registered"] = true;
    answer["refreshToken"] = refresh_token;
    answer["expiresIn"] = "3600";
    return { 200, answer };
}

FakeIdentityService::Answer FakeIdentityService::sign_in_with_idp(Json const& body)
{
    // postBody is "id_token=TOKEN&providerId=google.com".
    auto post_body = text_member(body, "postBody");
    std::string google_id_token;
    // The prefix has 9 characters and the suffix 22. "id_token=abc&providerId=google.com" has 34,
    // which leaves 3 for "abc". Prefix and suffix can't overlap, as the prefix holds no "&", so
    // the subtraction never goes below zero. The token is compared as it stands, without
    // percent-decoding.
    if (post_body.starts_with("id_token=") && post_body.ends_with("&providerId=google.com"))
        google_id_token = post_body.substr(9, post_body.size() - 9 - 22);
    std::lock_guard lock(m_mutex);
    auto known = m_google_tokens.find(google_id_token);
    if (known == m_google_tokens.end() || body.value("returnSecureToken", false) != true)
        return { 400, OrderedJson::parse(error_body("INVALID_IDP_RESPONSE : Invalid Idp Response")) };
    auto const account = m_accounts[known->second];
    auto [id_token, refresh_token] = issue_tokens(account.email);

    OrderedJson answer = OrderedJson::object();
    answer["kind"] = "identitytoolkit#VerifyAssertionResponse";
    answer["federatedId"] = "https://accounts.google.com/" + account.uid;
    answer["providerId"] = "google.com";
    answer["localId"] = account.uid;
    answer["emailVerified"] = account.email_verified;
    answer["email"] = account.email;
    answer["fullName"] = account.display_name;
    answer["displayName"] = account.display_name;
    answer["idToken"] = id_token;
    answer["refreshToken"] = refresh_token;
    answer["expiresIn"] = "3600";
    return { 200, answer };
}

FakeIdentityService::Answer FakeIdentityService::lookup(Json const& body)
{
    std::lock_guard lock(m_mutex);
    auto const* account = account_of_id_token(body);
    if (!account)
        return { 400, OrderedJson::parse(error_body("INVALID_ID_TOKEN")) };
    OrderedJson user = OrderedJson::object();
    user["localId"] = account->uid;
    user["email"] = account->email;
    user["emailVerified"] = account->email_verified;
    user["displayName"] = account->display_name;
    OrderedJson answer = OrderedJson::object();
    answer["kind"] = "identitytoolkit#GetAccountInfoResponse";
    answer["users"] = OrderedJson::array({ user });
    return { 200, answer };
}

FakeIdentityService::Answer FakeIdentityService::update(Json const& body)
{
    std::lock_guard lock(m_mutex);
    auto* account = account_of_id_token(body);
    if (!account)
        return { 400, OrderedJson::parse(error_body("INVALID_ID_TOKEN")) };
    // Writes through the pointer into the stored account. A request without displayName therefore
    // clears the name.
    account->display_name = text_member(body, "displayName");
    OrderedJson answer = OrderedJson::object();
    answer["kind"] = "identitytoolkit#SetAccountInfoResponse";
    answer["localId"] = account->uid;
    answer["email"] = account->email;
    answer["displayName"] = account->display_name;
    return { 200, answer };
}

FakeIdentityService::Answer FakeIdentityService::send_oob_code(Json const& body)
{
    auto request_type = text_member(body, "requestType");
    std::lock_guard lock(m_mutex);
    std::string email;
    // Verification finds the address through the ID token, whereas a reset takes it from the
    // request, since someone who forgot a password has no token.
    if (request_type == "VERIFY_EMAIL") {
        auto const* account = account_of_id_token(body);
        if (!account)
            return { 400, OrderedJson::parse(error_body("INVALID_ID_TOKEN")) };
        email = account->email;
    } else if (request_type == "PASSWORD_RESET") {
        email = canonical_email(body);
        if (!m_accounts.contains(email))
            return { 400, OrderedJson::parse(error_body("EMAIL_NOT_FOUND")) };
    } else {
        return { 400, OrderedJson::parse(error_body("INVALID_REQ_TYPE")) };
    }
    // Only accepted requests are recorded. Nothing is sent and the account stays unverified until
    // a test calls set_email_verified().
    m_outbox.push_back({ request_type, email });
    OrderedJson answer = OrderedJson::object();
    answer["kind"] = "identitytoolkit#GetOobConfirmationCodeResponse";
    answer["email"] = email;
    return { 200, answer };
}

// Unlike the account operations, this one reads request parameters rather than a JSON body, and
// answers with snake_case names.
FakeIdentityService::Answer FakeIdentityService::refresh(httplib::Request const& request)
{
    std::lock_guard lock(m_mutex);
    if (request.get_param_value("grant_type") != "refresh_token")
        return { 400, OrderedJson::parse(error_body("INVALID_GRANT_TYPE")) };
    auto it = m_refresh_tokens.find(request.get_param_value("refresh_token"));
    if (it == m_refresh_tokens.end())
        return { 400, OrderedJson::parse(error_body("INVALID_REFRESH_TOKEN")) };
    // A new refresh token comes back; the old one stays valid, as the
    // service keeps it until the account's tokens are revoked.
    auto email = it->second;
    auto [id_token, refresh_token] = issue_tokens(email);

    OrderedJson answer = OrderedJson::object();
    // The access token and the ID token are the same string, so a lookup accepts either.
    answer["access_token"] = id_token;
    answer["expires_in"] = "3600";
    answer["token_type"] = "Bearer";
    answer["refresh_token"] = refresh_token;
    answer["id_token"] = id_token;
    answer["user_id"] = m_accounts[email].uid;
    answer["project_id"] = "fake-project";
    return { 200, answer };
}

} // namespace dovoz::testing
