// The sign-in commands through the harness against the identity service's own
// emulator (tests/support/identity_emulator.h), under the services' real
// paths: what the fakes answer is checked here against the real peer.

#include "auth/identity_service.h"
#include "fakes/fake_google_oauth.h"
#include "fakes/fake_identity_service.h"
#include "platform/base64.h"
#include "platform/url.h"
#include "support/harness_process.h"
#include "support/identity_emulator.h"
#include "support/process_tree.h"
#include "support/required_peers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

std::string const password = " Correct-Horse-Battery-9 ";

// Where one identity peer serves the two APIs: a port, and the paths under
// which its account and token routes lie.
struct IdentityPeer {
    int account_port;
    std::string account_prefix;
    int token_port;
    std::string token_prefix;
    std::string api_key;
};

// What the client reads of one answer: the status, the sentence an error
// becomes, and of a success the members the flows use, with their values
// where the peers must agree on them and their types where they cannot
// (tokens and ids are each peer's own).
std::string reading(httplib::Result const& answer)
{
    if (!answer)
        return "no answer";
    auto status = std::to_string(answer->status);
    if (answer->status >= 400)
        return status + " " + parse_firebase_error(answer->body, static_cast<std::uint16_t>(answer->status));
    auto body = Json::parse(answer->body, nullptr, false);
    std::string seen = status;
    for (auto const* member : { "idToken", "id_token", "refreshToken", "refresh_token", "localId" }) {
        if (body.contains(member))
            seen += std::string(" ") + member + ":" + body[member].type_name();
    }
    for (auto const* member : { "expiresIn", "expires_in", "email", "displayName" }) {
        if (body.contains(member))
            seen += std::string(" ") + member + "=" + body[member].dump();
    }
    if (body.contains("users") && body["users"].is_array() && !body["users"].empty()) {
        auto const& user = body["users"][0];
        seen += " users[0].email=" + user.value("email", Json()).dump()
            + " users[0].emailVerified=" + user.value("emailVerified", Json()).dump();
    }
    return seen;
}

// A Google ID token as Google's token endpoint hands it out, unsigned: the
// emulator reads its claims without checking a signature.
std::string unsigned_google_id_token(Json const& claims)
{
    return base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + base64url_encode(claims.dump()) + ".";
}

// How long a peer may take to answer one request: the emulator is a Node.js
// program that may share the machine with many other tests.
constexpr auto answer_wait = std::chrono::seconds(15);

httplib::Client client_of(int port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(answer_wait);
    client.set_read_timeout(answer_wait);
    client.set_write_timeout(answer_wait);
    return client;
}

// One account's life on a peer, as the flows speak to it; what each step read.
// A request without an answer fails the test as such, and the walk stops there.
std::vector<std::string> walk_through(IdentityPeer const& peer, std::string const& name)
{
    auto client = client_of(peer.account_port);
    auto token_client = client_of(peer.token_port);
    std::vector<std::string> seen;
    bool answered = true;
    auto note_failure = [&](std::string const& step, httplib::Result const& answer) {
        if (answer)
            return;
        answered = false;
        ADD_FAILURE() << step << ": no answer from the " << name << " within " << answer_wait.count()
                      << " s: " << httplib::to_string(answer.error());
    };
    auto account_call = [&](std::string const& operation, Json const& body) {
        if (!answered)
            return Json::object();
        auto answer = client.Post(peer.account_prefix + "/v1/accounts:" + operation + "?key=" + peer.api_key,
            body.dump(), "application/json");
        note_failure(operation, answer);
        seen.push_back(operation + " " + body.value("email", body.value("requestType", "")) + " -> " + reading(answer));
        auto parsed = answer ? Json::parse(answer->body, nullptr, false) : Json();
        return parsed.is_object() ? parsed : Json::object();
    };
    auto with_password = [](std::string const& email, std::string const& typed) {
        return Json { { "email", email }, { "password", typed }, { "returnSecureToken", true } };
    };

    account_call("signUp", with_password("Ada@Example.com", "secret-pw"));
    account_call("signUp", with_password("ada@example.com", "secret-pw"));
    account_call("signUp", with_password("bob@example.com", "12345"));
    account_call("signUp", with_password("not-an-address", "secret-pw"));
    account_call("signInWithPassword", with_password("ada@example.com", "wrong-pw"));
    account_call("signInWithPassword", with_password("nobody@example.com", "secret-pw"));
    account_call("signInWithPassword", with_password("not-an-address", "secret-pw"));
    auto signed_in = account_call("signInWithPassword", with_password("ADA@example.com", "secret-pw"));
    auto id_token = signed_in.value("idToken", "");
    account_call("update", { { "idToken", id_token }, { "displayName", "Ada" }, { "returnSecureToken", false } });
    // A named account's sign-in answer still carries no name; the lookup does.
    signed_in = account_call("signInWithPassword", with_password("ada@example.com", "secret-pw"));
    id_token = signed_in.value("idToken", "");
    account_call("lookup", { { "idToken", id_token } });
    account_call("lookup", { { "idToken", "not-a-token" } });
    account_call("sendOobCode", { { "idToken", id_token }, { "requestType", "VERIFY_EMAIL" } });
    account_call("sendOobCode", { { "email", "ADA@example.com" }, { "requestType", "PASSWORD_RESET" } });
    account_call("sendOobCode", { { "email", "nobody@example.com" }, { "requestType", "PASSWORD_RESET" } });

    for (auto const& refresh_token : { signed_in.value("refreshToken", ""), std::string("not-a-token") }) {
        if (!answered)
            break;
        auto answer = token_client.Post(peer.token_prefix + "/v1/token?key=" + peer.api_key,
            form_urlencode({ { "grant_type", "refresh_token" }, { "refresh_token", refresh_token } }),
            "application/x-www-form-urlencoded");
        note_failure("token", answer);
        seen.push_back("token -> " + reading(answer));
    }
    return seen;
}

class SignInAgainstEmulator : public ::testing::Test {
protected:
    // One emulator for the whole run of this program; each test starts on an
    // empty project.
    static void SetUpTestSuite()
    {
        auto started = IdentityEmulator::start();
        if (started.is_error())
            start_error = new std::string(started.error_text());
        else
            emulator = started.release_value().release();
    }

    static void TearDownTestSuite()
    {
        delete emulator;
        emulator = nullptr;
        delete start_error;
        start_error = nullptr;
    }

    void SetUp() override
    {
        if (!emulator)
            DOVOZ_MISSING_PEER(*start_error);
        emulator->delete_all_accounts();
        start();
    }

    // extra: variables set (or removed) over the defaults.
    void start(std::map<std::string, std::optional<std::string>> extra = {})
    {
        harness.reset();
        std::map<std::string, std::optional<std::string>> environment { { "HOME", home.path().string() },
            { "XDG_DATA_HOME", std::nullopt }, { "DOVOZ_TEST_IDENTITY_ENDPOINTS", std::nullopt },
            { "FIREBASE_AUTH_EMULATOR_HOST", emulator_host() }, { "VORSEL_FIREBASE_PROJECT_ID", emulator->project_id() },
            { "VORSEL_FIREBASE_API_KEY", IdentityEmulator::api_key } };
        for (auto const* name : { "VORSEL_FIREBASE_AUTH_DOMAIN", "VORSEL_FIREBASE_APP_ID", "VORSEL_GOOGLE_CLIENT_ID",
                 "VORSEL_GOOGLE_CLIENT_SECRET" })
            environment[name] = std::nullopt;
        for (auto& [name, value] : extra)
            environment[name] = std::move(value);
        harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH, environment, home.path() / "harness.stderr.log" });
    }

    // The emulator is reached the way the application reaches one: through
    // the variable the service's own SDKs read.
    static std::string emulator_host() { return "127.0.0.1:" + std::to_string(emulator->port()); }

    Json value_of(std::string const& command, Json const& args = Json::object())
    {
        auto reply = harness->invoke(command, args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
        return reply.value;
    }

    std::string error_of(std::string const& command, Json const& args = Json::object())
    {
        auto reply = harness->invoke(command, args);
        EXPECT_FALSE(reply.ok) << command << " answered " << reply.value.dump();
        return reply.error;
    }

    Json sign_up(std::string const& email, Json display_name = nullptr)
    {
        return value_of(
            "auth_sign_up_email", { { "email", email }, { "password", password }, { "displayName", display_name } });
    }

    Json sign_in(std::string const& email, std::string const& typed_password = password)
    {
        return value_of("auth_sign_in_email", { { "email", email }, { "password", typed_password } });
    }

    Json stored_session() { return value_of("auth_get_status")["session"]; }

    // The codes the emulator would have mailed to email, of one kind.
    Json mails(std::string const& email, std::string const& kind)
    {
        Json found = Json::array();
        for (auto const& code : emulator->oob_codes()) {
            if (code.value("email", "") == email && code.value("requestType", "") == kind)
                found.push_back(code);
        }
        return found;
    }

    static inline IdentityEmulator* emulator = nullptr;
    static inline std::string* start_error = nullptr;
    TempDir home;
    std::unique_ptr<HarnessProcess> harness;
};

} // namespace

TEST_F(SignInAgainstEmulator, an_account_from_sign_up_through_verification_refresh_and_reset_to_sign_out)
{
    EXPECT_EQ(value_of("auth_get_status")["identity_emulator_host"], emulator_host());
    // Sign-up names the account at the service and asks for the verification e-mail.
    auto signed_up = sign_up(" Ada@Example.com ", " Ada ");
    EXPECT_EQ(signed_up["email"], "ada@example.com");
    EXPECT_EQ(signed_up["display_name"], "Ada");
    EXPECT_EQ(signed_up["email_verified"], false);
    EXPECT_EQ(signed_up["provider_id"], "password");
    auto account = emulator->account("ada@example.com");
    ASSERT_TRUE(account);
    EXPECT_EQ((*account)["displayName"], "Ada");
    EXPECT_EQ((*account)["localId"], signed_up["uid"]);
    EXPECT_EQ(mails("ada@example.com", "VERIFY_EMAIL").size(), 1u);
    EXPECT_EQ(stored_session(), signed_up);

    // A wrong password keeps the stored session.
    EXPECT_EQ(error_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", "wrong-password" } }),
        "Incorrect email or password.");
    EXPECT_EQ(stored_session(), signed_up);

    // The service's sign-in answer carries no display name, so none is reported.
    auto unverified = sign_in("ada@example.com");
    EXPECT_EQ(unverified["uid"], signed_up["uid"]);
    EXPECT_EQ(unverified["display_name"], nullptr);
    EXPECT_EQ(unverified["email_verified"], false);
    EXPECT_EQ(unverified["expires_at_ms"].get<std::int64_t>() - unverified["signed_in_at_ms"].get<std::int64_t>(),
        3'600'000);

    // The link of the resent e-mail verifies the address; the next sign-in says so.
    EXPECT_EQ(value_of("auth_resend_verification"), nullptr);
    auto verification = mails("ada@example.com", "VERIFY_EMAIL");
    ASSERT_EQ(verification.size(), 2u);
    EXPECT_EQ(emulator->follow_link(verification[1]["oobLink"]), 200);
    EXPECT_EQ((*emulator->account("ada@example.com"))["emailVerified"], true);
    auto verified = sign_in("ada@example.com");
    EXPECT_EQ(verified["email_verified"], true);

    // A refresh keeps the sign-in time and asks the service again.
    auto refreshed = value_of("auth_refresh_session");
    EXPECT_EQ(refreshed["signed_in_at_ms"], verified["signed_in_at_ms"]);
    EXPECT_EQ(refreshed["uid"], verified["uid"]);
    EXPECT_EQ(refreshed["email_verified"], true);
    EXPECT_GE(refreshed["expires_at_ms"], verified["expires_at_ms"]);
    EXPECT_EQ(stored_session(), refreshed);

    // A reset needs no session; an unknown address is refused as a wrong one.
    EXPECT_EQ(value_of("auth_send_password_reset", { { "email", " ada@example.com " } }), nullptr);
    EXPECT_EQ(mails("ada@example.com", "PASSWORD_RESET").size(), 1u);
    EXPECT_EQ(error_of("auth_send_password_reset", { { "email", "nobody@example.com" } }),
        "Incorrect email or password.");

    EXPECT_EQ(value_of("auth_sign_out"), nullptr);
    EXPECT_EQ(value_of("auth_get_status")["signed_in"], false);
    EXPECT_EQ(error_of("auth_refresh_session"), "No saved sign-in session found.");
    // The account stays at the service: sign-out only forgets the tokens.
    EXPECT_TRUE(emulator->account("ada@example.com"));
}

TEST_F(SignInAgainstEmulator, refused_sign_ups_and_sign_ins_give_the_service_texts_and_keep_the_stored_session)
{
    auto ada = sign_up("ada@example.com");
    struct Case {
        char const* command;
        std::string email;
        std::string password;
        std::string error;
    };
    std::vector<Case> const cases {
        { "auth_sign_up_email", "ada@example.com", password,
            "An account with this email already exists. Try signing in instead." },
        { "auth_sign_up_email", "bob@example.com", "12345", "Password must be at least 6 characters long." },
        { "auth_sign_up_email", "not-an-address", password, "Please enter a valid email address." },
        { "auth_sign_in_email", "not-an-address", password, "Please enter a valid email address." },
        { "auth_sign_in_email", "nobody@example.com", password, "Incorrect email or password." },
    };
    for (auto const& test : cases) {
        Json args { { "email", test.email }, { "password", test.password } };
        if (std::string(test.command) == "auth_sign_up_email")
            args["displayName"] = nullptr;
        EXPECT_EQ(error_of(test.command, args), test.error) << test.command << " " << test.email;
    }
    EXPECT_EQ(emulator->accounts().size(), 1u);
    EXPECT_EQ(stored_session(), ada);
}

TEST_F(SignInAgainstEmulator, a_disabled_or_deleted_account_is_refused_and_the_stored_session_stays)
{
    auto ada = sign_up("ada@example.com");
    auto uid = ada["uid"].get<std::string>();
    std::string const disabled = "This account has been disabled by an administrator.";

    emulator->set_disabled(uid, true);
    EXPECT_EQ(error_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } }), disabled);
    EXPECT_EQ(error_of("auth_refresh_session"), disabled);
    EXPECT_EQ(stored_session(), ada);

    // Enabled again, the stored tokens still refresh.
    emulator->set_disabled(uid, false);
    auto refreshed = value_of("auth_refresh_session");
    EXPECT_EQ(refreshed["signed_in_at_ms"], ada["signed_in_at_ms"]);

    // A deleted account's refresh token is no longer taken; the service's
    // code has no sentence of its own, so it is shown as it stands.
    emulator->delete_account(uid);
    EXPECT_EQ(error_of("auth_refresh_session"), "Authentication error (400): INVALID_REFRESH_TOKEN");
    EXPECT_EQ(stored_session(), refreshed);
    // The verification e-mail asked with the stored ID token is refused too.
    EXPECT_EQ(error_of("auth_resend_verification"), "Authentication error (400): USER_NOT_FOUND");
}

TEST_F(SignInAgainstEmulator, the_hosted_page_hands_over_tokens_that_the_lookup_verifies_and_that_refresh)
{
    // What the web SDK obtains on the page, the fake browser posts back.
    // Without a client secret the command serves the hosted page.
    auto web = emulator->sign_in_with_google("ada@gmail.example", "Ada Lovelace");
    ASSERT_FALSE(web.id_token.empty());
    start({ { "DOVOZ_TEST_BROWSER", DOVOZ_FAKE_BROWSER }, { "VORSEL_FIREBASE_AUTH_DOMAIN", "demo-dovoz.example" },
        { "VORSEL_GOOGLE_CLIENT_ID", "demo-client.apps.example" }, { "FAKE_BROWSER_PLAN", "complete" },
        { "FAKE_BROWSER_ID_TOKEN", web.id_token }, { "FAKE_BROWSER_REFRESH_TOKEN", web.refresh_token },
        { "DOVOZ_TEST_SIGNIN_TIMEOUT_MS", "20000" } });
    auto session = value_of("auth_google_oauth_login");
    EXPECT_EQ(session["uid"], web.local_id);
    EXPECT_EQ(session["email"], "ada@gmail.example");
    EXPECT_EQ(session["display_name"], "Ada Lovelace");
    EXPECT_EQ(session["email_verified"], true);
    EXPECT_EQ(session["provider_id"], "google.com");
    EXPECT_EQ(session["expires_at_ms"].get<std::int64_t>() - session["signed_in_at_ms"].get<std::int64_t>(), 3'600'000);
    EXPECT_EQ(stored_session(), session);

    // The page's refresh token is stored: the session refreshes at the service.
    auto refreshed = value_of("auth_refresh_session");
    EXPECT_EQ(refreshed["signed_in_at_ms"], session["signed_in_at_ms"]);
    EXPECT_EQ(refreshed["email_verified"], true);
}

// The fakes are written from the wire rules; the emulator is the service's
// own. Every answer that the flows read must read the same from both.
TEST_F(SignInAgainstEmulator, the_identity_fake_answers_as_the_emulator_does)
{
    FakeIdentityService fake;
    auto from_fake
        = walk_through({ fake.identity().port(), "", fake.securetoken().port(), "", fake.api_key() }, "fake");
    auto from_emulator = walk_through({ emulator->port(), "/identitytoolkit.googleapis.com", emulator->port(),
                                          "/securetoken.googleapis.com", IdentityEmulator::api_key },
        "emulator");
    EXPECT_EQ(from_fake, from_emulator);
}

TEST_F(SignInAgainstEmulator, pkce_trades_the_google_id_token_for_an_account_at_the_service)
{
    std::string const client_id = "demo-client.apps.example";
    std::string const client_secret = "GOCSPX-demo-client-secret";
    FakeGoogleOAuth google { client_id, client_secret,
        unsigned_google_id_token({ { "iss", "https://accounts.google.com" }, { "aud", client_id },
            { "sub", "google-ada" }, { "email", "ada@gmail.example" }, { "email_verified", true },
            { "name", "Ada Lovelace" } }) };
    auto endpoints = Json::parse(emulator->endpoints_json());
    endpoints["google_auth"] = google.origin();
    endpoints["google_token"] = google.origin();
    start({ { "DOVOZ_TEST_IDENTITY_ENDPOINTS", endpoints.dump() }, { "DOVOZ_TEST_BROWSER", DOVOZ_FAKE_BROWSER },
        { "VORSEL_FIREBASE_AUTH_DOMAIN", "demo-dovoz.example" }, { "VORSEL_GOOGLE_CLIENT_ID", client_id },
        { "VORSEL_GOOGLE_CLIENT_SECRET", client_secret }, { "FAKE_BROWSER_PLAN", "complete" },
        { "DOVOZ_TEST_SIGNIN_TIMEOUT_MS", "20000" } });

    auto session = value_of("auth_google_oauth_login");
    auto account = emulator->account("ada@gmail.example");
    ASSERT_TRUE(account) << "signInWithIdp made no account";
    EXPECT_EQ(session["uid"], (*account)["localId"]);
    EXPECT_EQ(session["email"], "ada@gmail.example");
    EXPECT_EQ(session["display_name"], "Ada Lovelace");
    EXPECT_EQ(session["email_verified"], true);
    EXPECT_EQ(session["provider_id"], "google.com");
    EXPECT_EQ(session["expires_at_ms"].get<std::int64_t>() - session["signed_in_at_ms"].get<std::int64_t>(), 3'600'000);
    EXPECT_EQ(google.token_requests().size(), 1u);
    EXPECT_EQ(value_of("auth_refresh_session")["uid"], session["uid"]);
}

namespace {

bool emulator_installed()
{
    return std::filesystem::exists(std::filesystem::path(DOVOZ_SOURCE_DIR) / "tools" / "firebase" / "node_modules"
        / "firebase-tools" / "lib" / "bin" / "firebase.js");
}

// operation ("signUp" or "signInWithPassword") for an account with a
// password, as the sign-in page calls it; the account's id, or empty and a
// test failure.
std::string with_password(IdentityEmulator const& emulator, std::string const& operation, std::string const& email)
{
    httplib::Client client("127.0.0.1", emulator.port());
    client.set_connection_timeout(5s);
    client.set_read_timeout(15s);
    Json body = { { "email", email }, { "password", "secret-pw-1" }, { "returnSecureToken", true } };
    auto answer = client.Post("/identitytoolkit.googleapis.com/v1/accounts:" + operation + "?key="
            + IdentityEmulator::api_key,
        body.dump(), "application/json");
    EXPECT_TRUE(answer && answer->status == 200)
        << operation << " " << email << ": " << (answer ? answer->body : httplib::to_string(answer.error()));
    return answer ? Json::parse(answer->body, nullptr, false).value("localId", "") : "";
}

std::string sign_up(IdentityEmulator const& emulator, std::string const& email)
{
    return with_password(emulator, "signUp", email);
}

// Whether nothing holds the flock of the accounts (it is taken and let go).
bool unlocked(std::string const& lock)
{
    UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid()) << lock << ": " << std::strerror(errno);
    return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

} // namespace

TEST(EmulatorLauncher, refuses_a_process_that_answers_ready_on_its_port_and_proves_another_its_own)
{
    if (!emulator_installed())
        DOVOZ_MISSING_PEER("the identity-service emulator is not installed in tools/firebase");
    // Holds the port the launcher is told to try first, and answers every
    // request as a ready emulator would.
    httplib::Server impostor;
    std::mutex mutex;
    std::vector<std::string> received; // Guarded by mutex.
    auto answer = [&](httplib::Request const& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        received.push_back(request.method + " " + request.path + " " + request.body);
        response.set_content(R"({"authEmulator":{"ready":true,"host":"127.0.0.1"}})", "application/json");
    };
    impostor.Get(".*", answer);
    impostor.Post(".*", answer);
    auto port = impostor.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { impostor.listen_after_bind(); });

    auto started = IdentityEmulator::start({ std::nullopt, static_cast<std::uint16_t>(port) });
    impostor.stop();
    serving.join();
    ASSERT_TRUE(started.is_ok()) << started.error_text();
    auto const& emulator = *started.value();
    EXPECT_NE(emulator.port(), port);
    EXPECT_EQ(emulator.accounts(), Json::array());
    // The impostor was asked whether it was ready, and got nothing else: no
    // account, no key, no password.
    std::lock_guard lock(mutex);
    EXPECT_FALSE(received.empty());
    for (auto const& request : received)
        EXPECT_TRUE(request.starts_with("GET / ")) << request;
}

TEST(EmulatorLauncher, interrupts_during_the_export_keep_the_accounts_of_the_run_and_a_second_run_is_refused)
{
    if (!emulator_installed())
        DOVOZ_MISSING_PEER("the identity-service emulator is not installed in tools/firebase");
    TempDir dir;
    auto accounts = dir.path() / "accounts";
    auto first = IdentityEmulator::start({ accounts, std::nullopt });
    ASSERT_TRUE(first.is_ok()) << first.error_text();
    auto running = first.release_value();
    auto& emulator = *running;

    auto second = IdentityEmulator::start({ accounts, std::nullopt });
    ASSERT_TRUE(second.is_error());
    EXPECT_EQ(second.error_text(),
        "The identity-service emulator cannot start: another run is using the accounts in " + accounts.string()
            + "; stop it first (its lock is " + accounts.string() + ".lock).");

    auto local_id = sign_up(emulator, "kept@example.com");
    ASSERT_FALSE(local_id.empty());
    ASSERT_EQ(::kill(emulator.launcher_pid(), SIGINT), 0);
    // The emulator says so before it writes the export: the next signals
    // arrive while it runs.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (read_text(emulator.emulator_log()).find("Automatically exporting data") == std::string::npos
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    for (int signal : { SIGINT, SIGHUP, SIGTERM })
        EXPECT_EQ(::kill(emulator.launcher_pid(), signal), 0);

    auto ended = emulator.wait_for_launcher();
    ASSERT_TRUE(ended.has_value()) << "the launcher did not end";
    EXPECT_TRUE(ended->success()) << ended->to_string() << ": " << emulator.launcher_output();
    EXPECT_EQ(emulator.launcher_output(), "");
    EXPECT_NE(::kill(emulator.emulator_pid(), 0), 0) << "the emulator outlived its launcher";
    EXPECT_TRUE(std::filesystem::is_empty(emulator.temporary_folder()));
    EXPECT_TRUE(std::filesystem::exists(accounts / "firebase-export-metadata.json"));
    EXPECT_FALSE(std::filesystem::exists(accounts.string() + ".export"));
    running.reset();

    auto again = IdentityEmulator::start({ accounts, std::nullopt });
    ASSERT_TRUE(again.is_ok()) << again.error_text();
    auto kept = again.value()->account("kept@example.com");
    ASSERT_TRUE(kept.has_value()) << again.value()->accounts().dump();
    EXPECT_EQ((*kept)["localId"], local_id);
}

TEST(EmulatorLauncher, a_launcher_killed_outright_loses_no_account_and_leaves_no_process_and_a_free_lock)
{
    if (!emulator_installed())
        DOVOZ_MISSING_PEER("the identity-service emulator is not installed in tools/firebase");
    TempDir dir;
    auto accounts = dir.path() / "accounts";
    std::string first_id;
    {
        auto first = IdentityEmulator::start({ accounts, std::nullopt });
        ASSERT_TRUE(first.is_ok()) << first.error_text();
        first_id = sign_up(*first.value(), "first@example.com");
        ASSERT_FALSE(first_id.empty());
    }

    auto second = IdentityEmulator::start({ accounts, std::nullopt });
    ASSERT_TRUE(second.is_ok()) << second.error_text();
    auto running = second.release_value();
    auto& emulator = *running;
    // Answered: the account is in the emulator when the launcher goes.
    auto second_id = sign_up(emulator, "second@example.com");
    ASSERT_FALSE(second_id.empty());
    // As the out-of-memory killer ends a process: no handler runs.
    ASSERT_EQ(::kill(emulator.launcher_pid(), SIGKILL), 0);
    auto ended = emulator.wait_for_launcher();
    ASSERT_TRUE(ended.has_value()) << "the launcher did not end";
    EXPECT_EQ(ended->signal(), SIGKILL) << ended->to_string();

    // The emulator notices, stops itself with an export and ends; the lock
    // goes with the last process that holds it.
    auto lock = accounts.string() + ".lock";
    auto deadline = std::chrono::steady_clock::now() + 150s;
    while (!(emulator.running_processes().empty() && unlocked(lock)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    for (auto pid : emulator.running_processes())
        ADD_FAILURE() << "outlived its launcher: " << describe_process(pid);
    EXPECT_TRUE(unlocked(lock)) << "the accounts are still locked";
    EXPECT_TRUE(std::filesystem::is_empty(emulator.temporary_folder()));
    running.reset();

    auto again = IdentityEmulator::start({ accounts, std::nullopt });
    ASSERT_TRUE(again.is_ok()) << again.error_text();
    EXPECT_EQ(with_password(*again.value(), "signInWithPassword", "first@example.com"), first_id);
    EXPECT_EQ(with_password(*again.value(), "signInWithPassword", "second@example.com"), second_id);
}
