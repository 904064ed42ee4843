/*
 * Drives the sign-in commands of a separately started harness process and checks its answers, the
 * requests that fakes or listeners receive, and the session left in the data folder. A test starts
 * the process with an environment that selects its project, endpoints and emulator, sends
 * commands, then stops it; a second start within the same test works on the same data folder,
 * which is how sessions are carried between configurations. Answers and events gather in one text,
 * and the teardown searches that text, the log and the data folder for secrets. Where a request
 * must not be sent, a listener takes the place of the service and has to stay empty. The Google
 * tests extend the same fixture with a fake browser and a fake of Google's endpoints.
 */
#include "auth/id_tokens.h"
#include "auth/session_store.h"
#include "fakes/fake_google_oauth.h"
#include "fakes/fake_identity_service.h"
#include "platform/url.h"
#include "support/harness_process.h"
#include "support/identity_emulator.h"
#include "support/process_probe.h"
#include "support/required_peers.h"
#include "support/temp_dir.h"
#include "vault/encrypted_session_vault.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sstream>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

// The spaces at both ends are part of the password: the sign-up test compares it unchanged with
// what the fake stored, so a harness that trimmed it as it trims the email would fail there.
std::string const password = " Correct-Horse-Battery-9 ";

// A file that cannot be opened gives an empty string, not an error; browser_visit() relies on this
// to notice a record that was never written.
std::string whole_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class AuthThroughHarness : public ::testing::Test {
protected:
    void TearDown() override
    {
        // This has to come first: stop() adds the waiting events to seen, and the list below takes
        // a copy of seen. It also ends the process before its files are read.
        stop();
        // Nothing the run wrote or answered holds a token or the password:
        // not the replies, not the events, not the log, not a file of the
        // data folder (the session vault included, which holds them sealed).
        std::vector<std::pair<std::string, std::string>> outputs { { "replies and events", seen },
            { "standard error", whole_file(log_file()) } };
        for (auto const& entry : std::filesystem::recursive_directory_iterator(home.path())) {
            // The log lies inside home and is already in the list under its own label.
            if (entry.is_regular_file() && entry.path() != log_file())
                outputs.emplace_back(entry.path().string(), whole_file(entry.path()));
        }
        std::vector<std::string> secrets;
        // The search is for token_head() of a token, not for the whole token, which would not be
        // found in an output that holds only a cut piece.
        for (auto const& token : fake.issued_tokens())
            secrets.push_back(token_head(token));
        secrets.push_back(password);
        // The padded form alone would miss a password printed after trimming. This shorter form is
        // found in both.
        secrets.push_back("Correct-Horse-Battery-9");
        // A derived fixture has to fill more_secrets before it calls this teardown; entries added
        // later are not searched for.
        secrets.insert(secrets.end(), more_secrets.begin(), more_secrets.end());
        for (auto const& [where, text] : outputs) {
            // No entry may be empty: find("") returns 0, not npos, so an empty secret would be
            // reported in each output. EXPECT, unlike ASSERT, lets the search go on, so one run
            // lists all the places where a secret turned up.
            for (auto const& secret : secrets)
                EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
        }
    }

    // extra: variables set (or removed) over the defaults below.
    void start(bool configured_by_environment = true, std::map<std::string, std::optional<std::string>> extra = {})
    {
        // An empty optional removes a variable. With HOME in the temporary folder and
        // XDG_DATA_HOME removed, the data folder falls under HOME, at the path session_vault_of()
        // builds.
        std::map<std::string, std::optional<std::string>> environment { { "HOME", home.path().string() },
            { "XDG_DATA_HOME", std::nullopt }, { "DOVOZ_TEST_IDENTITY_ENDPOINTS", fake.endpoints_json() } };
        // Removed unless a test sets them: the first test expects google_oauth_configured to be
        // false, which a value from the surrounding environment could change.
        for (auto const* name : { "VORSEL_FIREBASE_AUTH_DOMAIN", "VORSEL_FIREBASE_APP_ID", "VORSEL_GOOGLE_CLIENT_ID",
                 "VORSEL_GOOGLE_CLIENT_SECRET" })
            environment[name] = std::nullopt;
        // With false, the project and the key are both absent, so the configuration can only come
        // from what the test saves through a command.
        environment["VORSEL_FIREBASE_PROJECT_ID"]
            = configured_by_environment ? std::optional<std::string>("fake-project") : std::nullopt;
        environment["VORSEL_FIREBASE_API_KEY"]
            = configured_by_environment ? std::optional<std::string>(fake.api_key()) : std::nullopt;
        // Applied last, so the caller wins over each default, the project and the key included. An
        // empty optional here takes a default away, for example the endpoints that lead to the
        // fake.
        for (auto& [name, value] : extra)
            environment[name] = std::move(value);
        // Call stop() before starting again: replacing these two pointers directly would drop the
        // old stream's unread events, and the teardown would not search them.
        harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH, environment, log_file() });
        events = harness->subscribe();
    }

    void stop()
    {
        // Makes stop() harmless before the first start and when repeated, as happens when a test
        // has stopped the harness itself and the teardown stops it again.
        if (!harness)
            return;
        // Reads until a wait of up to 200 ms brings no event, so that events still on their way
        // when the last command answered are searched too.
        while (auto event = events->next(std::chrono::milliseconds(200)))
            seen += event->dump() + "\n";
        // The stream came from the harness, so it is released before it.
        events.reset();
        harness.reset();
    }

    // Every answer is kept for the final check.
    HarnessProcess::Reply invoke(std::string const& command, Json const& args = Json::object())
    {
        auto reply = harness->invoke(command, args);
        // Records the command's name and its answer, but not args: sign-in arguments contain the
        // password, and recording them would make the teardown's search fail on the test's own
        // input.
        seen += command + " -> " + (reply.ok ? reply.value.dump() : reply.error) + "\n";
        return reply;
    }

    // A failed command marks the test as failed but does not end it; the caller goes on with
    // whatever value the reply holds.
    Json value_of(std::string const& command, Json const& args = Json::object())
    {
        auto reply = invoke(command, args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
        return reply.value;
    }

    // The counterpart of value_of(): a command that unexpectedly succeeds is marked as a failure,
    // and the text comparison at the caller then usually fails as well.
    std::string error_of(std::string const& command, Json const& args = Json::object())
    {
        auto reply = invoke(command, args);
        EXPECT_FALSE(reply.ok) << command;
        return reply.error;
    }

    std::filesystem::path log_file() const { return home.path() / "harness.stderr.log"; }

    // Declared before harness and events, so the service and the data folder outlive the process
    // that uses them. Both also last through all the starts of one test, while each test gets a
    // fixture of its own.
    FakeIdentityService fake;
    TempDir home;
    std::unique_ptr<HarnessProcess> harness;
    std::unique_ptr<HarnessProcess::EventStream> events;
    // Grows over all the starts of a test and is not cleared by stop().
    std::string seen;
    // Besides the fake's tokens and the password: texts no output may hold.
    std::vector<std::string> more_secrets;
};

} // namespace

TEST_F(AuthThroughHarness, accounts_round_trip_and_the_session_survives_a_restart)
{
    start();
    auto status = value_of("auth_get_status");
    EXPECT_EQ(status["signed_in"], false);
    EXPECT_EQ(status["session"], nullptr);
    EXPECT_EQ(status["email_auth_configured"], true);
    EXPECT_EQ(status["google_oauth_configured"], false);
    // One entry stands for two settings, either of which is enough: the saved-configuration test
    // empties this list with a client ID while its auth domain is blank.
    EXPECT_EQ(status["missing_fields"], Json::array({ "Firebase Auth Domain or Google OAuth Client ID" }));
    EXPECT_EQ(status["config_preview"]["project_id"], "fake-project");
    EXPECT_EQ(status["config_preview"]["api_key_configured"], true);

    auto signed_up = value_of("auth_sign_up_email",
        { { "email", " ada@example.com " }, { "password", password }, { "displayName", " Ada " } });
    EXPECT_EQ(signed_up["email"], "ada@example.com");
    EXPECT_EQ(signed_up["display_name"], "Ada");
    EXPECT_EQ(signed_up["email_verified"], false);
    EXPECT_EQ(signed_up["provider_id"], "password");
    // Pins the number of fields, so that an extra one in the answer, such as a token, is noticed
    // although no check here names it.
    EXPECT_EQ(signed_up.size(), 8u);
    // The email and the display name above lose their outer spaces; the password must reach the
    // service with its spaces kept.
    EXPECT_EQ(fake.account("ada@example.com")->password, password);
    EXPECT_EQ(value_of("auth_get_status")["session"], signed_up);

    EXPECT_EQ(value_of("auth_sign_out"), nullptr);
    EXPECT_EQ(value_of("auth_get_status")["signed_in"], false);
    EXPECT_EQ(error_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", "wrong-password" } }),
        "Incorrect email or password.");
    EXPECT_EQ(value_of("auth_get_status")["signed_in"], false);

    auto unverified = value_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } });
    EXPECT_EQ(unverified["email_verified"], false);
    // The service's sign-in answer names no display name.
    EXPECT_EQ(unverified["display_name"], nullptr);
    // The change is made at the service only. The session takes it over at the next sign-in, which
    // is why the test signs in again instead of asking for the status.
    fake.set_email_verified("ada@example.com", true);
    auto verified = value_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } });
    EXPECT_EQ(verified["email_verified"], true);

    EXPECT_EQ(value_of("auth_resend_verification"), nullptr);
    EXPECT_EQ(value_of("auth_send_password_reset", { { "email", " ada@example.com" } }), nullptr);
    auto mails = fake.outbox();
    // The count is asserted because the lines below index into the list. Entry 0 was sent before
    // the two calls above; entries 1 and 2 are theirs, in call order.
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_EQ(mails[1].request_type, "VERIFY_EMAIL");
    EXPECT_EQ(mails[2].request_type, "PASSWORD_RESET");
    EXPECT_EQ(mails[2].email, "ada@example.com");

    // Failures keep the stored session, and an answer cut inside a token
    // puts none of it on screen.
    // Cut inside the new ID tokens.
    fake.set_route_override("/v1/accounts:signInWithPassword", IdentityRouteOverride::truncated(140));
    // Refreshing uses a route of its own, so it needs its own cut answer.
    fake.set_route_override("/v1/token", IdentityRouteOverride::truncated(40));
    // Only the start of the text is fixed here; the rest describes the parse failure. invoke() has
    // put the whole text into seen, so the teardown checks that no piece of a token came along
    // with it.
    EXPECT_TRUE(error_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } })
                    .starts_with("Invalid Firebase JSON response: "));
    EXPECT_TRUE(error_of("auth_refresh_session").starts_with("Invalid token refresh JSON: "));
    EXPECT_EQ(value_of("auth_get_status")["session"], verified);
    fake.clear_route_overrides();

    auto refreshed = value_of("auth_refresh_session");
    // A refresh renews the tokens of the same sign-in: the time of signing in stays that of the
    // last real sign-in.
    EXPECT_EQ(refreshed["signed_in_at_ms"], verified["signed_in_at_ms"]);
    EXPECT_EQ(refreshed["uid"], verified["uid"]);
    // Two requests: the refresh whose answer was cut, and the one that succeeded. A higher number
    // would mean that the cut answer was retried.
    EXPECT_EQ(fake.securetoken().request_count(), 2u);

    // A restart on the same data folder keeps the session, tokens included.
    stop();
    start();
    // An equal session shows that the public record was stored. Only the refresh that follows
    // shows that the refresh token was stored with it.
    EXPECT_EQ(value_of("auth_get_status")["session"], refreshed);
    auto after_restart = value_of("auth_refresh_session");
    EXPECT_EQ(after_restart["signed_in_at_ms"], verified["signed_in_at_ms"]);

    auto offline = value_of("auth_continue_offline");
    EXPECT_EQ(offline["offline_local_only"], true);
    EXPECT_EQ(offline["provider_id"], "offline_local");
    // 30 days of 86,400,000 ms each make 2,592,000,000 ms. That is more than a signed 32-bit
    // integer can hold, hence the 64-bit reads.
    EXPECT_EQ(
        offline["expires_at_ms"].get<std::int64_t>() - offline["signed_in_at_ms"].get<std::int64_t>(), 2'592'000'000);
    status = value_of("auth_get_status");
    EXPECT_EQ(status["signed_in"], true);
    EXPECT_EQ(status["session"], offline);
    // The offline session has replaced the online one, tokens included, so both commands that need
    // a token fail with texts of their own, although the status says signed in.
    EXPECT_EQ(error_of("auth_refresh_session"), "Session has no refresh token (offline preview mode).");
    EXPECT_EQ(error_of("auth_resend_verification"), "Current offline session has no Firebase ID token.");

    EXPECT_EQ(value_of("auth_sign_out"), nullptr);
    // Signing out with nothing stored succeeds as well.
    EXPECT_EQ(value_of("auth_sign_out"), nullptr);
    EXPECT_EQ(error_of("auth_refresh_session"), "No saved sign-in session found.");
    EXPECT_EQ(error_of("auth_resend_verification"), "Sign in first to request email verification.");
}

namespace {

// A listener on a free port of ip that accepts nothing by itself: what
// reaches it stays queued until drain() reads it.
class QueuedListener {
public:
    // EXPECT is used because ASSERT cannot be used in a constructor. Construction therefore goes
    // on after a failed step, and a test that depends on the listener checks HasFailure()
    // afterwards.
    explicit QueuedListener(char const* ip = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(m_fd, 0);
        // The zeroed port asks the system to choose a free one; getsockname() below reads back
        // which one it was, for use in host().
        sockaddr_in address {};
        address.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, ip, &address.sin_addr), 1);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // From here on the system completes connections by itself, so a client can connect and
        // send before anything is accepted. Up to about 16 connections can wait.
        EXPECT_EQ(::listen(m_fd, 16), 0);
        socklen_t length = sizeof address;
        EXPECT_EQ(::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_host = std::string(ip) + ":" + std::to_string(ntohs(address.sin_port));
    }
    ~QueuedListener() { ::close(m_fd); }

    std::string const& host() const { return m_host; }

    // Every connection made so far, and what each sent (read until it pauses).
    std::string drain()
    {
        std::string received;
        pollfd pending { m_fd, POLLIN, 0 };
        // The zero timeout means that this does not wait for connections still to come. Callers
        // therefore drain after the commands have answered, when any connection those commands
        // made is already queued.
        while (::poll(&pending, 1, 0) == 1) {
            int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                break;
            // The marker makes the result non-empty even for a client that connected and sent
            // nothing, so comparing with an empty string rules out bare connections too.
            received += "[connection]";
            pollfd readable { connection, POLLIN, 0 };
            char buffer[4096];
            // Reading ends after 200 ms of silence, at the end of the stream or on an error. A
            // client that keeps its connection open without sending thus cannot block the test.
            while (::poll(&readable, 1, 200) == 1) {
                auto count = ::read(connection, buffer, sizeof buffer);
                if (count <= 0)
                    break;
                received.append(buffer, static_cast<std::size_t>(count));
            }
            ::close(connection);
        }
        return received;
    }

private:
    int m_fd { -1 };
    std::string m_host;
};

} // namespace

TEST_F(AuthThroughHarness, an_emulator_address_off_the_loopback_names_is_refused_and_nothing_is_sent)
{
    // A listener on 127.0.0.2, which reaches this machine but is not one of
    // the loopback names: any connection a sign-in opened would wait here.
    QueuedListener listener("127.0.0.2");
    // If the listener had failed to open, finding nothing in it later would prove nothing.
    ASSERT_FALSE(HasFailure());
    auto const& value = listener.host();

    // The fake's endpoints are removed on purpose: while they are set, calls go to the fake even
    // when an emulator is named, and the listener would stay empty whether or not the address was
    // refused.
    start(true, { { "FIREBASE_AUTH_EMULATOR_HOST", value }, { "DOVOZ_TEST_IDENTITY_ENDPOINTS", std::nullopt } });
    auto refusal = "FIREBASE_AUTH_EMULATOR_HOST must name the identity-service emulator on this computer as "
                   "HOST:PORT, with the host localhost, 127.0.0.1 or [::1] (such as 127.0.0.1:9099), not \""
        + value + "\"; no sign-in request was sent.";
    Json const credentials { { "email", "ada@example.com" }, { "password", password } };
    EXPECT_EQ(error_of("auth_sign_up_email", { { "email", "ada@example.com" }, { "password", password },
                                                 { "displayName", nullptr } }),
        refusal);
    EXPECT_EQ(error_of("auth_sign_in_email", credentials), refusal);
    EXPECT_EQ(error_of("auth_send_password_reset", { { "email", "ada@example.com" } }), refusal);
    // No session is stored here, yet the answer is the refusal and not "No saved sign-in session
    // found.": the address is checked first.
    EXPECT_EQ(error_of("auth_refresh_session"), refusal);
    // The status still answers, and names no emulator: none is in use.
    auto status = value_of("auth_get_status");
    EXPECT_EQ(status["email_auth_configured"], true);
    EXPECT_EQ(status["identity_emulator_host"], nullptr);

    EXPECT_EQ(listener.drain(), "") << "a connection reached the refused address";
    EXPECT_EQ(fake.identity().request_count(), 0u);
}


TEST_F(AuthThroughHarness, a_session_of_the_project_is_not_sent_to_an_emulator_named_in_a_later_start)
{
    fake.add_account("ada@example.com", password, false);
    start();
    auto made = value_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } });
    stop();
    // Taken after the first run, so the comparison at the end counts only later requests. Both
    // services are added up because refreshing and the other account calls go to different ones.
    auto requests = fake.identity().request_count() + fake.securetoken().request_count();

    QueuedListener listener;
    start(true, { { "FIREBASE_AUTH_EMULATOR_HOST", listener.host() }, { "DOVOZ_TEST_IDENTITY_ENDPOINTS", std::nullopt } });
    // The project is fake-project on both sides: an equal project ID is not enough, the emulator
    // has to match as well.
    auto line = "The saved sign-in is for project fake-project; sign in again for the local test emulator at "
        + listener.host() + " (project fake-project).";
    auto status = value_of("auth_get_status");
    EXPECT_EQ(status["signed_in"], false);
    EXPECT_EQ(status["session"], nullptr);
    EXPECT_EQ(status["session_elsewhere"], line);
    EXPECT_EQ(status["identity_emulator_host"], listener.host());
    EXPECT_EQ(error_of("auth_refresh_session"), line);
    EXPECT_EQ(error_of("auth_resend_verification"), line);
    // Signing out succeeds but leaves the other issuer's session in place; the last start of this
    // test finds it again.
    EXPECT_EQ(value_of("auth_sign_out"), nullptr);
    auto received = listener.drain();
    std::cout << "The listener on " << listener.host() << " received " << received.size() << " bytes"
              << (received.empty() ? "." : ": " + received) << std::endl;
    EXPECT_EQ(received, "");
    stop();

    // The session was its project's all along: the next start without the
    // variable uses it again.
    start();
    EXPECT_EQ(value_of("auth_get_status")["session"], made);
    EXPECT_EQ(value_of("auth_refresh_session")["uid"], made["uid"]);
    // Shows that the refresh really reached the fake, so the silence before it was not caused by a
    // session that had lost its tokens.
    EXPECT_GT(fake.identity().request_count() + fake.securetoken().request_count(), requests);
}

TEST_F(AuthThroughHarness, an_emulator_session_counts_as_signed_out_in_a_start_without_the_emulator)
{
    fake.add_account("ada@example.com", password, false);
    // The seam keeps the calls on the fake; the variable makes the start the emulator's.
    start(true, { { "FIREBASE_AUTH_EMULATOR_HOST", "127.0.0.1:9099" } });
    value_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } });
    EXPECT_EQ(value_of("auth_get_status")["signed_in"], true);
    stop();
    auto requests = fake.identity().request_count() + fake.securetoken().request_count();

    start();
    auto line = std::string("The saved sign-in is for the local test emulator at 127.0.0.1:9099 (project "
                            "fake-project); sign in again for project fake-project.");
    auto status = value_of("auth_get_status");
    EXPECT_EQ(status["signed_in"], false);
    EXPECT_EQ(status["session"], nullptr);
    EXPECT_EQ(status["session_elsewhere"], line);
    EXPECT_EQ(error_of("auth_refresh_session"), line);
    EXPECT_EQ(error_of("auth_resend_verification"), line);
    // This start does have the fake's endpoints, so an unchanged count means that the harness held
    // the requests back, not that they went somewhere else.
    EXPECT_EQ(fake.identity().request_count() + fake.securetoken().request_count(), requests);
}

namespace {

// The harness's session vault, read and written by the test while no harness runs.
EncryptedLocalSessionVault session_vault_of(TempDir const& home)
{
    // Has to match the data folder the harness derives from the HOME that start() sets. If start()
    // passed an XDG_DATA_HOME, this path would no longer be the harness's.
    return EncryptedLocalSessionVault(home.path() / ".local" / "share" / "com.vorsel.dovoz");
}

// The stored record as a session stored before issuers were recorded.
void store_old_form(TempDir const& home, StoredAuthTokens record)
{
    // The record is a copy, so the caller's own keeps its issuer.
    record.issuer.reset();
    auto vault = session_vault_of(home);
    ASSERT_TRUE(persist_tokens(vault, record).is_ok());
}

// Empty both when nothing is stored and when loading fails; only the second also marks the test as
// failed.
std::optional<StoredAuthTokens> stored_record(TempDir const& home)
{
    auto vault = session_vault_of(home);
    auto loaded = load_tokens(vault);
    EXPECT_TRUE(loaded.is_ok()) << loaded.error_text();
    return loaded.is_ok() ? loaded.value() : std::nullopt;
}

// The two APIs at the listener, where the service itself would be.
std::string endpoints_at(QueuedListener const& listener)
{
    // Both APIs get the same origin, so one drain() covers account calls and refreshes alike.
    auto origin = "http://" + listener.host();
    return Json { { "identity", origin }, { "securetoken", origin } }.dump();
}

void report_bytes(std::string const& name, QueuedListener const& listener, std::string const& received)
{
    std::cout << name << ": the listener on " << listener.host() << " received " << received.size() << " bytes"
              << (received.empty() ? "." : ": " + received) << std::endl;
}

} // namespace

// A record without an issuer can be assigned to a project only through its ID token. The test
// signs in once to get a genuine record, then for each case stores a variant of it without the
// issuer, starts the harness in that case's configuration, and checks both the answers and where
// requests went.
TEST_F(AuthThroughHarness, an_old_form_session_is_used_only_where_its_id_token_names_the_configured_project)
{
    fake.add_account("ada@example.com", password, false);
    start();
    auto made = value_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } });
    stop();
    auto signed_in = stored_record(home);
    ASSERT_TRUE(signed_in);
    // An offline record has a session but no tokens and no issuer, so there is no ID token to
    // judge it by, and it is expected to be usable anyway.
    auto const offline = StoredAuthTokens { offline_local_session(5), std::nullopt, std::nullopt, std::nullopt };
    // Replaces only the ID token. The refresh token stays the one the fake issued, so a session
    // that may be used can really be refreshed there.
    auto with_id_token = [&](std::string id_token) {
        auto record = *signed_in;
        record.id_token = std::move(id_token);
        return record;
    };

    // Where a session must not be used, the configured endpoints are the
    // listener, which must receive nothing; where it is used, the fake.
    struct Case {
        std::string name;
        StoredAuthTokens record;
        std::string project;
        // When true, the start names the listener as its emulator.
        bool emulator;
        // When true, the status must show the stored session, and line is not read; otherwise line
        // is the text expected from the status and from both failing commands.
        bool used;
        std::string line;
    };
    QueuedListener listener;
    ASSERT_FALSE(HasFailure());
    std::vector<Case> const cases {
        { "its own project", with_id_token(service_id_token("fake-project")), "fake-project", false, true, "" },
        { "another project", with_id_token(service_id_token("fake-project")), "other-project", false, false,
            "The saved sign-in is for project fake-project; sign in again for project other-project." },
        { "its own project, an emulator now", with_id_token(service_id_token("fake-project")), "fake-project", true,
            false,
            "The saved sign-in is for project fake-project; sign in again for the local test emulator at "
                + listener.host() + " (project fake-project)." },
        { "the emulator's, the service now", with_id_token(emulator_id_token("fake-project")), "fake-project", false,
            false,
            "The saved sign-in is for a local test emulator whose address was not recorded (project fake-project); "
            "sign in again for project fake-project." },
        { "the emulator's, an emulator now", with_id_token(emulator_id_token("fake-project")), "fake-project", true,
            false,
            "The saved sign-in is for a local test emulator whose address was not recorded (project fake-project); "
            "sign in again for the local test emulator at "
                + listener.host() + " (project fake-project)." },
        // The fake's own tokens are not JWTs.
        { "an unreadable token", *signed_in, "fake-project", false, false,
            "The saved sign-in cannot be used: its ID token is not a JWT; sign in again." },
        { "offline", offline, "fake-project", false, true, "" },
    };
    for (auto const& test : cases) {
        // Overwrites what the previous case left, including the issuer that the first case's
        // refresh recorded.
        store_old_form(home, test.record);
        // False only for the offline record.
        bool holds_tokens = test.record.refresh_token.has_value();
        std::map<std::string, std::optional<std::string>> extra { { "VORSEL_FIREBASE_PROJECT_ID", test.project } };
        // Chooses where a request would go. "its own project" matches neither branch and keeps the
        // fake, since its refresh has to succeed. "offline" is used but has no tokens, so it gets
        // the listener, as does "another project". Emulator cases reach the listener through the
        // emulator variable.
        if (test.emulator) {
            extra["FIREBASE_AUTH_EMULATOR_HOST"] = listener.host();
            // Left in place, these endpoints would send the calls to the fake and leave the
            // listener empty for the wrong reason.
            extra["DOVOZ_TEST_IDENTITY_ENDPOINTS"] = std::nullopt;
        } else if (!(test.used && holds_tokens)) {
            extra["DOVOZ_TEST_IDENTITY_ENDPOINTS"] = endpoints_at(listener);
        }
        auto requests = fake.identity().request_count() + fake.securetoken().request_count();
        start(true, extra);

        auto status = value_of("auth_get_status");
        EXPECT_EQ(status["signed_in"], test.used) << test.name;
        if (test.used) {
            EXPECT_EQ(status["session"], to_generic(to_json(test.record.session))) << test.name;
            EXPECT_EQ(status["session_elsewhere"], nullptr) << test.name;
        } else {
            EXPECT_EQ(status["session"], nullptr) << test.name;
            EXPECT_EQ(status["session_elsewhere"], test.line) << test.name;
            EXPECT_EQ(error_of("auth_refresh_session"), test.line) << test.name;
            EXPECT_EQ(error_of("auth_resend_verification"), test.line) << test.name;
        }
        if (test.used && holds_tokens) {
            // The first refresh records the issuer; the fake's new ID token
            // then serves the resend.
            EXPECT_EQ(value_of("auth_refresh_session")["uid"], made["uid"]) << test.name;
            auto upgraded = stored_record(home);
            ASSERT_TRUE(upgraded) << test.name;
            // The extra parentheses keep the macro from splitting its arguments at the comma
            // inside the braces.
            EXPECT_EQ(upgraded->issuer, (SessionIssuer { "fake-project", std::nullopt })) << test.name;
            EXPECT_EQ(value_of("auth_resend_verification"), nullptr) << test.name;
            EXPECT_GT(fake.identity().request_count() + fake.securetoken().request_count(), requests) << test.name;
        } else {
            if (test.used) {
                EXPECT_EQ(error_of("auth_refresh_session"), "Session has no refresh token (offline preview mode).");
                EXPECT_EQ(error_of("auth_resend_verification"), "Current offline session has no Firebase ID token.");
            }
            // The listener is checked after the stop; this covers the other side, so that a
            // request to the fake does not go unnoticed either.
            EXPECT_EQ(fake.identity().request_count() + fake.securetoken().request_count(), requests) << test.name;
        }
        // The harness has to be stopped before the next round, which writes the vault itself.
        stop();
        auto received = listener.drain();
        report_bytes(test.name, listener, received);
        EXPECT_EQ(received, "") << test.name;
    }
}

// Repeats the emulator cases of the test above with a token that a running emulator issued instead
// of one built by the test.
TEST_F(AuthThroughHarness, an_old_form_session_of_the_real_emulator_goes_neither_to_an_emulator_nor_to_the_service)
{
    auto emulator = IdentityEmulator::start();
    // Everything below reads emulator.value(), which exists only if the emulator started.
    if (emulator.is_error())
        DOVOZ_MISSING_PEER(emulator.error_text());
    auto const& project = emulator.value()->project_id();
    auto const emulator_host = "127.0.0.1:" + std::to_string(emulator.value()->port());
    // Serves twice: as it stands for the sign-up, and as the base that each case below changes.
    std::map<std::string, std::optional<std::string>> const at_the_emulator { { "VORSEL_FIREBASE_PROJECT_ID", project },
        { "VORSEL_FIREBASE_API_KEY", IdentityEmulator::api_key }, { "FIREBASE_AUTH_EMULATOR_HOST", emulator_host },
        { "DOVOZ_TEST_IDENTITY_ENDPOINTS", std::nullopt } };
    start(true, at_the_emulator);
    value_of("auth_sign_up_email", { { "email", "ada@example.com" }, { "password", password }, { "displayName", nullptr } });
    stop();
    auto made = stored_record(home);
    ASSERT_TRUE(made && made->id_token);
    // These tokens come from the emulator, so fake.issued_tokens() does not list them. Without
    // this the teardown would not look for them.
    more_secrets = { *made->id_token };
    if (made->refresh_token)
        more_secrets.push_back(*made->refresh_token);
    store_old_form(home, *made);

    QueuedListener listener;
    ASSERT_FALSE(HasFailure());
    auto const unrecorded = "The saved sign-in is for a local test emulator whose address was not recorded (project "
        + project + "); sign in again for ";
    // extra holds only the differences from at_the_emulator. "the service" removes the emulator
    // variable and points the endpoints at the listener, while the project and the key stay the
    // same.
    struct Case {
        std::string name;
        std::map<std::string, std::optional<std::string>> extra;
        std::string line;
    };
    for (auto const& test : std::vector<Case> {
             { "another emulator", { { "FIREBASE_AUTH_EMULATOR_HOST", listener.host() } },
                 unrecorded + "the local test emulator at " + listener.host() + " (project " + project + ")." },
             { "the service", { { "FIREBASE_AUTH_EMULATOR_HOST", std::nullopt },
                                  { "DOVOZ_TEST_IDENTITY_ENDPOINTS", endpoints_at(listener) } },
                 unrecorded + "project " + project + "." },
         }) {
        // A fresh copy for each case, so that one case's changes do not reach the next.
        auto environment = at_the_emulator;
        for (auto const& [name, value] : test.extra)
            environment[name] = value;
        start(true, environment);
        auto status = value_of("auth_get_status");
        EXPECT_EQ(status["signed_in"], false) << test.name;
        EXPECT_EQ(status["session_elsewhere"], test.line) << test.name;
        EXPECT_EQ(error_of("auth_refresh_session"), test.line) << test.name;
        EXPECT_EQ(error_of("auth_resend_verification"), test.line) << test.name;
        stop();
        auto received = listener.drain();
        report_bytes(test.name, listener, received);
        EXPECT_EQ(received, "") << test.name;
    }
}

TEST_F(AuthThroughHarness, a_saved_configuration_is_decoded_as_the_record_and_used_by_the_next_sign_in)
{
    start(false);
    EXPECT_EQ(error_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } }),
        "Firebase configuration is missing. Enter Firebase Project ID and Web API Key in Setup/Settings.");
    // The missing configuration is noticed before anything is sent.
    EXPECT_EQ(fake.identity().request_count(), 0u);

    // The client secret is left out and the project ID is padded; the checks below show that the
    // first is accepted and the second is trimmed where it is used but not where it is stored.
    Json config { { "project_id", " fake-project " }, { "api_key", fake.api_key() }, { "auth_domain", "" },
        { "app_id", "1:2:web:3" }, { "google_client_id", "client.apps.example" } };
    auto status = value_of("auth_save_firebase_config", { { "config", config } });
    EXPECT_EQ(status["email_auth_configured"], true);
    EXPECT_EQ(status["google_oauth_configured"], true);
    EXPECT_EQ(status["missing_fields"], Json::array());
    // The API key and the client ID appear only as flags, so the preview tells whether they are
    // set without giving their values.
    EXPECT_EQ(status["config_preview"],
        Json({ { "project_id", "fake-project" }, { "auth_domain", "" }, { "app_id", "1:2:web:3" },
            { "google_client_id_configured", true }, { "api_key_configured", true } }));
    // Stored as given, with an empty secret for the absent key.
    auto stored = value_of("get_settings")["firebase_config"];
    EXPECT_EQ(stored["project_id"], " fake-project ");
    EXPECT_EQ(stored["google_client_secret"], "");

    fake.add_account("ada@example.com", password, true);
    EXPECT_EQ(value_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } })["email"],
        "ada@example.com");

    // The client ID is required even though the secret, absent from config too, is not. An empty
    // string would do, as the blank record below shows; a missing key does not.
    auto without_client = config;
    without_client.erase("google_client_id");
    EXPECT_EQ(error_of("auth_save_firebase_config", { { "config", without_client } }),
        "invalid args `config` for command `auth_save_firebase_config`: "
        "missing field `google_client_id` in FirebaseConfig");
    EXPECT_TRUE(error_of("auth_save_firebase_config", { { "config", "fake-project" } })
                    .starts_with("invalid args `config` for command `auth_save_firebase_config`: invalid type"));

    // The project ID is a single space, which has to count as missing just like the empty strings.
    Json blank { { "project_id", " " }, { "api_key", "" }, { "auth_domain", "" }, { "app_id", "" },
        { "google_client_id", "" }, { "google_client_secret", "" } };
    // A blank configuration is saved, not rejected. The harness was started without a project or
    // key in its environment, so nothing fills the gaps.
    status = value_of("auth_save_firebase_config", { { "config", blank } });
    EXPECT_EQ(status["missing_fields"],
        Json::array(
            { "Firebase Project ID", "Firebase Web API Key", "Firebase Auth Domain or Google OAuth Client ID" }));
    // The stored session is fake-project's: without a project it counts as
    // none, and it is kept for that project.
    EXPECT_EQ(status["signed_in"], false);
    EXPECT_EQ(status["session_elsewhere"], "The saved sign-in is for project fake-project, and no project is configured.");
    // Saving the project again makes the kept session usable without a new sign-in. The padded "
    // fake-project " matches the session's project, so the comparison uses the trimmed form.
    EXPECT_EQ(value_of("auth_save_firebase_config", { { "config", config } })["signed_in"], true);
}

namespace {

// Google sign-in through the harness, with the fake browser in place of the
// desktop's URL opener and fakes of Google and the identity service.
class GoogleThroughHarness : public AuthThroughHarness {
protected:
    static constexpr char const* client_id = "fake-client.apps.example";
    static constexpr char const* client_secret = "GOCSPX-fake-client-secret";
    static constexpr char const* google_id_token = "google-id-token.header.signature";

    // Registers the same ID token that the Google fake below is built with. This ties the two
    // fakes together: the token handed out by one is the one the other knows as this account.
    GoogleThroughHarness() { fake.add_google_account(google_id_token, "ada@gmail.example", "Ada Lovelace"); }

    void TearDown() override
    {
        // Assigns instead of appending, so anything a test body had put into more_secrets would be
        // lost here. This has to happen before the base teardown, which does the search.
        more_secrets = { client_secret, google_id_token, "4/0AfakeAuthCode" };
        for (auto const& request : google.token_requests()) {
            for (auto const& [name, value] : form_urldecode(request.body)) {
                // The verifier is not a constant of this fixture, so the only place to learn it is
                // the body of the token request that the Google fake received.
                if (name == "code_verifier")
                    more_secrets.push_back(value);
            }
        }
        AuthThroughHarness::TearDown();
    }

    // The PKCE variant when secret is given, else the hosted page.
    void start_google(std::string const& plan, std::optional<std::string> secret,
        std::map<std::string, std::optional<std::string>> extra = {})
    {
        // Keeps the fake's own two addresses and adds those for Google, so the harness gets all
        // its endpoints in one value.
        Json endpoints = Json::parse(fake.endpoints_json());
        endpoints["google_auth"] = google.origin();
        endpoints["google_token"] = google.origin();
        // Removes the record of an earlier start in the same test. browser_visit() waits only for
        // the file to exist and would otherwise read the old visit.
        std::filesystem::remove(browser_log());
        std::map<std::string, std::optional<std::string>> environment { { "DOVOZ_TEST_IDENTITY_ENDPOINTS", endpoints.dump() },
            { "DOVOZ_TEST_BROWSER", DOVOZ_FAKE_BROWSER }, { "VORSEL_FIREBASE_AUTH_DOMAIN", "fake-project.example" },
            { "VORSEL_GOOGLE_CLIENT_ID", client_id }, { "VORSEL_GOOGLE_CLIENT_SECRET", secret },
            { "FAKE_BROWSER_PLAN", plan }, { "FAKE_BROWSER_LOG", browser_log().string() } };
        // There are three layers: the defaults of start(), this fixture's values over them, and
        // the caller's over both.
        for (auto& [name, value] : extra)
            environment[name] = std::move(value);
        // Does nothing on the first call; tests that go through several plans rely on it to end
        // the previous harness.
        stop();
        start(true, environment);
    }

    // What the fake browser wrote once it was done.
    Json browser_visit()
    {
        // Waits at most 500 times 10 ms, about 5 seconds. The sign-in command can answer before
        // the browser has written its record.
        for (int attempt = 0; attempt < 500 && !std::filesystem::exists(browser_log()); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto text = whole_file(browser_log());
        EXPECT_FALSE(text.empty()) << "the fake browser left no record";
        // A missing record is reported as a failure above and then becomes an empty object, so
        // statuses() gives an empty list instead of failing on a parse error.
        return text.empty() ? Json::object() : Json::parse(text);
    }

    // A visit without steps gives an empty list, which is also what the "ignore" plan expects.
    std::vector<int> statuses(Json const& visit)
    {
        std::vector<int> seen_statuses;
        for (auto const& step : visit.value("steps", Json::array()))
            seen_statuses.push_back(step["status"].get<int>());
        return seen_statuses;
    }

    // Kept outside the data folder: it records what the browser saw, the
    // code in the callback's address included, which is not the application's output.
    std::filesystem::path browser_log() const { return browser_dir.path() / "visit.json"; }

    FakeGoogleOAuth google { client_id, client_secret, google_id_token };
    TempDir browser_dir;
};

} // namespace

TEST_F(GoogleThroughHarness, pkce_signs_in_and_leaves_the_browser_running_and_not_our_child)
{
    // Passing a secret selects PKCE. The browser lingers for 5 seconds after its work, so that it
    // is still there for the process checks below.
    start_google("stray-first", client_secret, { { "FAKE_BROWSER_LINGER_MS", "5000" } });
    auto session = value_of("auth_google_oauth_login");
    EXPECT_EQ(session["email"], "ada@gmail.example");
    EXPECT_EQ(session["provider_id"], "google.com");
    EXPECT_EQ(session["display_name"], "Ada Lovelace");
    auto status = value_of("auth_get_status");
    EXPECT_EQ(status["signed_in"], true);
    EXPECT_EQ(status["session"], session);

    // Consent redirect, the stray request (refused), the callback.
    auto visit = browser_visit();
    EXPECT_EQ(statuses(visit), (std::vector<int> { 302, 403, 200 })) << visit.dump();
    // The stray request was refused before it could cause an exchange; only the real callback led
    // to one.
    EXPECT_EQ(google.token_requests().size(), 1u);

    // The browser is the user's: not a child of the application, no zombie
    // left behind, and still running after the command and the application end.
    auto browser = static_cast<pid_t>(visit["pid"].get<int>());
    // Read now because stop() releases the harness.
    auto application = harness->pid();
    EXPECT_TRUE(process_running(browser));
    EXPECT_NE(parent_of(browser), application);
    EXPECT_EQ(children_of(application), std::vector<pid_t> {});
    stop();
    EXPECT_TRUE(process_running(browser));
    ::kill(browser, SIGKILL);
    // The test has to end the browser itself, since the stop above leaves it running.
    EXPECT_TRUE(process_gone(browser));
}

TEST_F(GoogleThroughHarness, the_hosted_page_signs_in_after_a_stray_connection)
{
    // The fake issues the tokens in advance, and the browser is given them to hand over, in place
    // of a page that would sign the user in.
    auto web = fake.sign_in_on_the_web("ada@gmail.example");
    start_google("stray-first", std::nullopt,
        { { "FAKE_BROWSER_ID_TOKEN", web.id_token }, { "FAKE_BROWSER_REFRESH_TOKEN", web.refresh_token } });
    auto session = value_of("auth_google_oauth_login");
    EXPECT_EQ(session["email"], "ada@gmail.example");
    EXPECT_EQ(session["provider_id"], "google.com");
    EXPECT_EQ(value_of("auth_get_status")["session"], session);
    auto visit = browser_visit();
    // There is no consent redirect on this path, so the refused stray request comes first, where
    // the PKCE test has a 302 before it.
    EXPECT_EQ(statuses(visit), (std::vector<int> { 403, 200, 200 })) << visit.dump();
    EXPECT_TRUE(visit["url"].get<std::string>().starts_with("http://localhost:"));
    // The stored refresh token is the page's: the session refreshes.
    EXPECT_EQ(value_of("auth_refresh_session")["signed_in_at_ms"], session["signed_in_at_ms"]);
    // The page delivers finished tokens, so no code is exchanged with Google.
    EXPECT_EQ(google.token_requests().size(), 0u);
}

TEST_F(GoogleThroughHarness, a_wrong_state_a_cancel_a_time_out_and_a_refused_exchange_give_their_texts)
{
    auto web = fake.sign_in_on_the_web("ada@gmail.example");
    // Shortens the wait to 1.5 seconds, so that the three cases that time out stay quick.
    std::map<std::string, std::optional<std::string>> const quick { { "DOVOZ_TEST_SIGNIN_TIMEOUT_MS", "1500" },
        { "FAKE_BROWSER_ID_TOKEN", web.id_token } };
    // The text says 180 seconds although these starts wait 1.5: the number in it does not follow
    // the variable.
    std::string const timed_out = "Timed out waiting for Google sign-in in browser (180s).";
    struct Case {
        std::string name;
        std::string plan;
        std::optional<std::string> secret;
        std::string error;
        std::vector<int> statuses;
    };
    // A callback with the wrong state is refused with 403 but does not end the wait, so those
    // cases finish with the time-out text. With the wrong client secret the browser still gets
    // 200, because the failure comes only in the exchange after the callback.
    std::vector<Case> const cases {
        { "PKCE, wrong state", "wrong-state", client_secret, timed_out, { 302, 403 } },
        { "PKCE, no callback", "ignore", client_secret, timed_out, {} },
        { "PKCE, wrong client secret", "complete", "GOCSPX-wrong-secret",
            "Google OAuth token exchange rejected (401).", { 302, 200 } },
        { "hosted page, cancel", "cancel", std::nullopt, "Google sign-in cancelled in browser.", { 200, 200 } },
        { "hosted page, wrong state", "wrong-state", std::nullopt, timed_out, { 200, 403, 403, 403 } },
    };
    for (auto const& test : cases) {
        start_google(test.plan, test.secret, quick);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(error_of("auth_google_oauth_login"), test.error) << test.name;
        // The clock starts after the harness is up, so this measures the command alone. The limit
        // of 10 seconds is far above 1.5 and far below 180, so it fails if the shortened wait is
        // not applied.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << test.name;
        EXPECT_EQ(statuses(browser_visit()), test.statuses) << test.name;
        // All the cases share one data folder, so this also shows that no earlier failure left a
        // session behind.
        EXPECT_EQ(value_of("auth_get_status")["signed_in"], false) << test.name;
    }
}
