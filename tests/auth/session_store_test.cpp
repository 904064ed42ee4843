/*
 * Checks how a saved sign-in is turned into text, kept in the vault, and matched to the identity
 * service now configured. The tests build StoredAuthTokens by hand, put them into a MemoryVault
 * with persist_tokens or as raw text under the account key, and read them back through
 * load_tokens, load_tokens_for or get_auth_status. A recorded issuer decides who may use a record;
 * without one the claims in its ID token are read instead. Error and status sentences are compared
 * whole, so rewording one breaks a test here. The status tests also depend on environment
 * variables, which they clear through ScopedEnv before setting their own.
 */
#include "auth/session_store.h"

#include "fakes/providers/memory_vault.h"
#include "id_tokens.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

// The vault entry the store reads and writes. Tests put broken text straight under it, so it must
// equal the store's own key; otherwise load_tokens would find nothing and the corrupt cases would
// not be reached.
constexpr char const* account = "auth_firebase_session";

// The two long numbers are expiry and sign-in time in milliseconds; they differ by 3,600,000,
// which is one hour. session_json spells out the same values, so the two must change together.
AuthSession password_session()
{
    // The fields are set by position, so reordering AuthSession would silently swap neighbours of
    // the same type, such as the two times.
    return { "uid-1", "ada@example.com", "Ada", true, "password", 1'700'003'600'000, 1'700'000'000'000, false };
}

// The issuer has a project and no emulator host, which marks a session of the real service. The ID
// token has no dots and so is no JWT; that does not matter while the issuer is recorded, but makes
// the record unusable once the issuer is reset.
StoredAuthTokens online_tokens()
{
    return { password_session(), "id-token-1", "refresh-token-1", SessionIssuer { "proj", std::nullopt } };
}

// The exact compact text of password_session, keys in written order. Tests cut and insert pieces
// by matching substrings of it, so other spacing would make find return npos, and erase would then
// throw.
constexpr char const* session_json = R"({"uid":"uid-1","email":"ada@example.com","display_name":"Ada",)"
                                     R"("email_verified":true,"provider_id":"password","expires_at_ms":1700003600000,)"
                                     R"("signed_in_at_ms":1700000000000,"offline_local_only":false})";

// Only the variables a test sets reach the configuration.
void unset_identity_variables(ScopedEnv& env)
{
    // Environment values win over the FirebaseConfig a test passes, as the project ID does in the
    // last test, so one inherited from the surrounding shell would change the expected reports.
    for (auto const* name : { "VORSEL_FIREBASE_PROJECT_ID", "VORSEL_FIREBASE_API_KEY", "VORSEL_FIREBASE_AUTH_DOMAIN",
             "VORSEL_FIREBASE_APP_ID", "VORSEL_GOOGLE_CLIENT_ID", "VORSEL_GOOGLE_CLIENT_SECRET",
             "FIREBASE_AUTH_EMULATOR_HOST" })
        env.unset(name);
}

} // namespace

TEST(StoredAuthTokens, writes_compact_json_in_order_and_reads_by_the_entry_rules)
{
    // Compared as a string rather than parsed, so key order, missing spaces and the explicit null
    // for the emulator host are pinned too.
    EXPECT_EQ(stored_tokens_to_text(online_tokens()),
        std::string(R"({"session":)") + session_json
            + R"(,"id_token":"id-token-1","refresh_token":"refresh-token-1",)"
              R"("issuer":{"project_id":"proj","emulator_host":null}})");
    // Absent tokens and an absent issuer are written as null, not left out. The reader takes both
    // forms, as the rows below show.
    auto offline = StoredAuthTokens { offline_local_session(5), std::nullopt, std::nullopt, std::nullopt };
    EXPECT_TRUE(stored_tokens_to_text(offline).ends_with(R"("id_token":null,"refresh_token":null,"issuer":null})"));

    // Puts a session text into a record. Whatever is passed as rest lands right after the session
    // value, so it must bring its own leading comma; the closing brace is added here.
    auto with = [](std::string const& session, std::string const& rest = "") {
        return R"({"session":)" + session + rest + "}";
    };
    std::string no_name = session_json;
    // The 21 characters are the quoted key (14), the colon, the quoted value (5) and the trailing
    // comma, so what remains is still valid JSON.
    no_name.erase(no_name.find(R"("display_name":"Ada",)"), 21);
    std::string no_offline = session_json;
    // This is the last member, so the comma before it has to go instead: 1 for the comma, 20 for
    // the quoted key, 1 for the colon and 5 for the value make 27.
    no_offline.erase(no_offline.find(R"(,"offline_local_only":false)"), 27);

    struct Case {
        std::string text;
        bool decodes;
    };
    // Unknown members are ignored in the record and in the session, and white space around the
    // text is allowed, but anything else after the object is an error. An optional field may be
    // missing or null. A missing required one (session, offline_local_only, or project_id inside
    // an issuer) fails, and so does a value of the wrong type.
    for (auto const& [text, decodes] : std::vector<Case> {
             { stored_tokens_to_text(online_tokens()), true },
             { "  " + with(session_json) + "\n", true },
             { with(session_json, R"(,"id_token":null,"extra":[1])"), true },
             { with(std::string(session_json).insert(1, R"("future":{"a":1},)")), true },
             { with(no_name), true },
             { with(no_offline), false },
             { with(session_json) + "x", false },
             { with(session_json) + with(session_json), false },
             { R"({"id_token":"t"})", false },
             { with(session_json, R"(,"id_token":5)"), false },
             { with(session_json, R"(,"issuer":{"project_id":"p","emulator_host":"127.0.0.1:9099"})"), true },
             { with(session_json, R"(,"issuer":null)"), true },
             { with(session_json, R"(,"issuer":{"emulator_host":"127.0.0.1:9099"})"), false },
             { with(session_json, R"(,"issuer":"p")"), false },
             { "not json", false },
         }) {
        EXPECT_EQ(stored_tokens_from_text(text).is_ok(), decodes) << text;
    }
    // A missing name reads as no value, which stays distinct from an empty string.
    EXPECT_EQ(stored_tokens_from_text(with(no_name)).value().session.display_name, std::nullopt);
    EXPECT_EQ(stored_tokens_from_text(with(session_json)).value().id_token, std::nullopt);
    // A record stored before the issuer was kept has none.
    EXPECT_EQ(stored_tokens_from_text(with(session_json)).value().issuer, std::nullopt);
    // The host and port take part in deciding who may use a session, so a bracketed IPv6 host must
    // come back character for character.
    auto emulator = online_tokens();
    emulator.issuer = SessionIssuer { "demo-p", "[::1]:9099" };
    EXPECT_EQ(stored_tokens_from_text(stored_tokens_to_text(emulator)).value(), emulator);

    // A token in the wrong shape is named by its field, never quoted.
    auto misshapen = stored_tokens_from_text(with(session_json, R"(,"refresh_token":["refresh-secret"])"));
    ASSERT_TRUE(misshapen.is_error());
    // Comparing the whole message is what proves that the token's text is not in it.
    EXPECT_EQ(misshapen.error_text(),
        "field `refresh_token` in StoredAuthTokens: invalid type: a sequence, expected a string");
}

namespace {

// Writes a record to a generic value, reads it back under the strict rule and compares. Record
// needs write_record, read_record and an equality operator that covers its fields.
template<typename Record> void expect_strict_round_trip(Record const& record)
{
    auto written = to_generic(write_record(record));
    auto read = read_record<Record>(written, ReadRule::Strict);
    // A failed ASSERT returns from this helper only, so the calling test still goes on to its next
    // record.
    ASSERT_TRUE(read.is_ok()) << read.error_text();
    EXPECT_EQ(read.value(), record) << written.dump();
}

} // namespace

// No field here is empty or false, so one that the writer or the reader drops cannot match by its
// default value.
TEST(AuthRecords, each_reads_back_strictly_as_written)
{
    AuthSession const google { "uid-2", "grace@example.com", "Grace", true, "google.com", 9, 8, true };
    SessionIssuer const issuer { "demo-p", "[::1]:9099" };
    AuthConfigPreview const preview { "proj", "auth.example", "1:2:web:3", true, true };
    expect_strict_round_trip(google);
    expect_strict_round_trip(issuer);
    expect_strict_round_trip(StoredAuthTokens { google, "id-token-2", "refresh-token-2", issuer });
    expect_strict_round_trip(preview);
    expect_strict_round_trip(AuthStatusReport { true, google, true, true, { "Firebase Web API Key" }, preview,
        "127.0.0.1:9099", "The saved sign-in is for project other." });
}

// Three outcomes must stay apart: no session is a success without a value, a good entry is a
// success with one, and a broken or unreadable entry is an error.
TEST(SessionStore, loads_nothing_the_session_or_the_exact_error)
{
    MemoryVault vault;
    EXPECT_EQ(load_tokens(vault).value(), std::nullopt);

    ASSERT_TRUE(persist_tokens(vault, online_tokens()).is_ok());
    EXPECT_EQ(load_tokens(vault).value(), online_tokens());

    // This is valid JSON with an incomplete session. The caller gets one fixed sentence asking for
    // a new sign-in, not the decoder's message about a field.
    ASSERT_TRUE(vault.set_secret(account, R"({"session":{"uid":"x"}})").is_ok());
    auto corrupt = load_tokens(vault);
    ASSERT_TRUE(corrupt.is_error());
    EXPECT_EQ(corrupt.error_text(), "Corrupted keychain session entry; please sign in again.");

    // A failed vault read passes its own text on unchanged, unlike a corrupt entry, whose decoding
    // error is replaced.
    vault.fail_reads_with("Invalid encrypted local session header; please sign in again.");
    auto unreadable = load_tokens(vault);
    ASSERT_TRUE(unreadable.is_error());
    EXPECT_EQ(unreadable.error_text(), "Invalid encrypted local session header; please sign in again.");
}

TEST(SessionStore, a_refresh_writes_only_over_the_session_it_read)
{
    MemoryVault vault;
    // Stands for what a refresh loaded before it asked for new tokens; refreshed is what it then
    // wants to save. The two differ only in the ID token.
    auto read = online_tokens();
    auto refreshed = read;
    refreshed.id_token = "id-token-2";

    // Signed out meanwhile: the refresh must not bring the session back.
    auto after_sign_out = persist_tokens_if_unchanged(vault, read, refreshed);
    ASSERT_TRUE(after_sign_out.is_error());
    EXPECT_EQ(after_sign_out.error_text(),
        "The session changed while it was being refreshed; the refreshed session was not saved.");
    // The error alone is not enough: the vault must also still be empty, or the sign-out would be
    // undone.
    EXPECT_EQ(load_tokens(vault).value(), std::nullopt);

    // Another sign-in won meanwhile: it stays.
    auto other = online_tokens();
    // Only the uid changes and the tokens stay equal, so the check has to compare the session too,
    // not just the tokens.
    other.session.uid = "uid-2";
    ASSERT_TRUE(persist_tokens(vault, other).is_ok());
    EXPECT_TRUE(persist_tokens_if_unchanged(vault, read, refreshed).is_error());
    EXPECT_EQ(load_tokens(vault).value(), other);

    // The entry was replaced and is now written again with the content first read. That counts as
    // unchanged, because the comparison is by content and not by how often the entry was written.
    ASSERT_TRUE(persist_tokens(vault, read).is_ok());
    EXPECT_TRUE(persist_tokens_if_unchanged(vault, read, refreshed).is_ok());
    EXPECT_EQ(load_tokens(vault).value(), refreshed);

    ASSERT_TRUE(forget_tokens(vault).is_ok());
    // Forgetting an entry that is already gone succeeds, so sign-out can be repeated.
    ASSERT_TRUE(forget_tokens(vault).is_ok());
    EXPECT_EQ(load_tokens(vault).value(), std::nullopt);
}

TEST(SessionStore, the_offline_session_lasts_thirty_days_and_carries_no_tokens)
{
    MemoryVault vault;
    // Starts from an online session to show that going offline replaces the stored tokens rather
    // than keeping them beside the new session.
    ASSERT_TRUE(persist_tokens(vault, online_tokens()).is_ok());
    auto session = continue_offline(vault);
    ASSERT_TRUE(session.is_ok()) << session.error_text();
    EXPECT_EQ(session.value().uid, "local-preview-offline");
    EXPECT_EQ(session.value().provider_id, "offline_local");
    EXPECT_EQ(session.value().display_name, "Local-Only Developer Preview");
    // The .invalid top-level domain is reserved and never resolves, so this address cannot belong
    // to a real mailbox.
    EXPECT_TRUE(session.value().email.ends_with(".invalid"));
    EXPECT_FALSE(session.value().email_verified);
    EXPECT_TRUE(session.value().offline_local_only);
    // 30 days * 24 h * 3,600 s * 1,000 ms is 2,592,000,000, more than a signed 32-bit integer can
    // hold, so the times need 64 bits.
    EXPECT_EQ(session.value().expires_at_ms - session.value().signed_in_at_ms, 2'592'000'000);
    // The stored record has no issuer either, and is_usable_by accepts an offline session without
    // one.
    EXPECT_EQ(load_tokens(vault).value(), (StoredAuthTokens { session.value(), std::nullopt, std::nullopt, std::nullopt }));
}

TEST(AuthStatus, reports_the_session_and_the_effective_configuration_without_secrets)
{
    ScopedEnv env;
    unset_identity_variables(env);
    struct Case {
        FirebaseConfig config;
        std::vector<std::string> missing;
        bool email;
        bool google;
    };
    std::string const domain_or_client = "Firebase Auth Domain or Google OAuth Client ID";
    // The config fields are project ID, API key, auth domain, app ID, Google client ID and client
    // secret. Email sign-in needs the first two, and a key made of one space counts as missing.
    // Either an auth domain or a client ID clears the combined message: the third row has only the
    // domain, the fourth only the client ID. Google sign-in is on in the fourth row although no
    // client secret is set.
    for (auto const& [config, missing, email, google] : std::vector<Case> {
             { {}, { "Firebase Project ID", "Firebase Web API Key", domain_or_client }, false, false },
             { { "p", "k", "", "", "", "" }, { domain_or_client }, true, false },
             { { "p", " ", "d.example", "", "", "" }, { "Firebase Web API Key" }, false, false },
             { { "p", "k", "", "1:2:web:3", "cid", "" }, {}, true, true },
         }) {
        MemoryVault vault;
        auto report = get_auth_status(vault, config);
        EXPECT_EQ(report.missing_fields, missing) << to_compact_json(to_json(config));
        EXPECT_EQ(report.email_auth_configured, email);
        EXPECT_EQ(report.google_oauth_configured, google);
        EXPECT_FALSE(report.signed_in);
    }

    MemoryVault vault;
    auto expired = online_tokens();
    expired.session.expires_at_ms = 1; // long past: still signed in
    ASSERT_TRUE(persist_tokens(vault, expired).is_ok());
    // The stored config has no API key, so the report can show one only by reading this variable.
    // The stored project is padded with spaces and must be trimmed before it is matched with the
    // session's issuer, or the report would say signed out.
    env.set("VORSEL_FIREBASE_API_KEY", " env-key ");
    FirebaseConfig stored { " proj ", "", " auth.example ", "1:2:web:3", "client-id", "client-secret" };
    auto report = to_compact_json(to_json(get_auth_status(vault, stored)));
    // The preview shows the API key and the Google client ID only as booleans. Matching the full
    // text means that a newly added field fails here until someone has looked at it.
    EXPECT_EQ(report,
        R"({"signed_in":true,"session":{"uid":"uid-1","email":"ada@example.com","display_name":"Ada",)"
        R"("email_verified":true,"provider_id":"password","expires_at_ms":1,"signed_in_at_ms":1700000000000,)"
        R"("offline_local_only":false},"email_auth_configured":true,"google_oauth_configured":true,)"
        R"("missing_fields":[],"config_preview":{"project_id":"proj","auth_domain":"auth.example",)"
        R"("app_id":"1:2:web:3","google_client_id_configured":true,"api_key_configured":true},)"
        R"("identity_emulator_host":null,"session_elsewhere":null})");
    // These values are spelled with hyphens, so client-id does not match the harmless key
    // google_client_id_configured, which uses underscores.
    for (auto const* secret : { "env-key", "client-id", "client-secret", "id-token-1", "refresh-token-1" })
        EXPECT_EQ(report.find(secret), std::string::npos) << secret;

    // Unreadable and corrupt entries report signed out, without a message.
    ASSERT_TRUE(vault.set_secret(account, "{").is_ok());
    EXPECT_FALSE(get_auth_status(vault, stored).signed_in);
    vault.fail_reads_with("Failed reading encrypted session store: denied");
    EXPECT_FALSE(get_auth_status(vault, stored).session.has_value());

    // The emulator in use is named, so its test accounts are not taken for
    // real ones; a refused address names none, since nothing goes there.
    env.set("FIREBASE_AUTH_EMULATOR_HOST", "LOCALHOST:9099");
    // The host comes back in lower case, so differently typed spellings of one emulator are
    // reported alike.
    EXPECT_EQ(to_json(get_auth_status(vault, stored))["identity_emulator_host"], "localhost:9099");
    // A private network address is not loopback and is refused, although its form is valid.
    env.set("FIREBASE_AUTH_EMULATOR_HOST", "10.0.0.1:9099");
    EXPECT_EQ(get_auth_status(vault, stored).identity_emulator_host, std::nullopt);
}

TEST(SessionStore, a_session_is_used_only_by_the_service_that_issued_it)
{
    SessionIssuer const real { "proj", std::nullopt };
    SessionIssuer const emulator { "proj", "127.0.0.1:9099" };
    auto from_emulator = online_tokens();
    from_emulator.issuer = emulator;
    auto offline = StoredAuthTokens { offline_local_session(5), std::nullopt, std::nullopt, std::nullopt };

    struct Case {
        char const* name;
        StoredAuthTokens tokens;
        SessionIssuer current;
        bool usable;
    };
    // Both the project and the emulator host with its port must match. The same project name on
    // the real service and on the emulator still means two services, and another port means
    // another emulator. The offline session has no issuer and is accepted anyway.
    for (auto const& [name, tokens, current, usable] : std::vector<Case> {
             { "same project", online_tokens(), real, true },
             { "another project", online_tokens(), { "other", std::nullopt }, false },
             { "real session, emulator now", online_tokens(), emulator, false },
             { "emulator session, real now", from_emulator, real, false },
             { "emulator session, same emulator", from_emulator, emulator, true },
             { "emulator session, another port", from_emulator, { "proj", "127.0.0.1:9100" }, false },
             { "offline session, emulator now", offline, emulator, true },
         }) {
        EXPECT_EQ(is_usable_by(tokens, current), usable) << name;
        MemoryVault vault;
        ASSERT_TRUE(persist_tokens(vault, tokens).is_ok());
        auto loaded = load_tokens_for(vault, current);
        // A session of another service is an error here, not an empty result, so the caller can
        // tell it from being signed out.
        EXPECT_EQ(loaded.is_ok(), usable) << name;
        // Sign-out here leaves another service's session to that service.
        ASSERT_TRUE(forget_tokens_for(vault, current).is_ok()) << name;
        // load_tokens does not look at the issuer, so it shows whether the raw entry survived: a
        // usable session is removed, another service's stays.
        EXPECT_EQ(load_tokens(vault).value().has_value(), !usable) << name;
    }

    MemoryVault vault;
    EXPECT_EQ(load_tokens_for(vault, real).value(), std::nullopt);
    ASSERT_TRUE(forget_tokens_for(vault, real).is_ok());
    // A corrupt entry names no service to keep it for, so sign-out removes it. Reading no value
    // afterwards proves that, since an entry left in place would make load_tokens return an error.
    ASSERT_TRUE(vault.set_secret(account, "{").is_ok());
    ASSERT_TRUE(forget_tokens_for(vault, emulator).is_ok());
    EXPECT_EQ(load_tokens(vault).value(), std::nullopt);

    // The sentence names the service that issued the session first and the configured one second;
    // an emulator is given with both address and project.
    EXPECT_EQ(unusable_session_text(from_emulator, real),
        "The saved sign-in is for the local test emulator at 127.0.0.1:9099 (project proj); sign in again for "
        "project proj.");
    EXPECT_EQ(unusable_session_text(online_tokens(), emulator),
        "The saved sign-in is for project proj; sign in again for the local test emulator at 127.0.0.1:9099 "
        "(project proj).");
}

TEST(SessionStore, an_old_record_is_used_only_where_its_id_token_names_the_configured_project)
{
    SessionIssuer const real { "proj", std::nullopt };
    SessionIssuer const emulator { "proj", "127.0.0.1:9099" };
    // With no issuer recorded, the ID token is the only thing that says where the session came
    // from.
    auto old_record = [](std::optional<std::string> id_token) {
        return StoredAuthTokens { password_session(), std::move(id_token), "refresh-token-1", std::nullopt };
    };
    // Starts from claims that are valid for the project and applies one change, so a row built
    // with it fails for that one reason.
    auto claims = [](std::function<void(Json&)> const& change) {
        auto value = id_token_claims("proj");
        change(value);
        return value.dump();
    };
    // Names an algorithm, so rows using this header get past that check and fail on their claims
    // instead.
    std::string const signed_header = R"({"alg":"RS256","typ":"JWT"})";
    auto signed_with = [&](std::string const& claims_text) { return jwt_of(signed_header, claims_text, "c2ln"); };
    auto unreadable = [](std::string const& reason) { return "The saved sign-in cannot be used: " + reason + "; sign in again."; };
    auto const offline = StoredAuthTokens { offline_local_session(5), std::nullopt, std::nullopt, std::nullopt };

    // Used here; kept for the service it names; or removed at sign-out, since
    // no service can use it.
    enum class Outcome { Used, Kept, Dropped };
    // The line is what the user is told. It stays empty for Used rows, where there is no error to
    // compare.
    struct Case {
        char const* name;
        StoredAuthTokens tokens;
        SessionIssuer current;
        Outcome outcome;
        std::string line;
    };
    // A JWT is three base64url parts without padding, joined by dots, so a fourth part, the
    // standard alphabet or a trailing equals sign is refused. With aud given twice, a parser that
    // keeps the last value would see the right project; the row demands an error instead. An
    // emulator's token is dropped even when an emulator of the same project is configured, because
    // the record cannot say which address issued it.
    for (auto const& [name, tokens, current, outcome, line] : std::vector<Case> {
             { "its own project", old_record(service_id_token("proj")), real, Outcome::Used, "" },
             { "another project", old_record(service_id_token("other")), real, Outcome::Kept,
                 "The saved sign-in is for project other; sign in again for project proj." },
             { "no project configured", old_record(service_id_token("proj")), { "", std::nullopt }, Outcome::Kept,
                 "The saved sign-in is for project proj, and no project is configured." },
             { "its own project, the emulator now", old_record(service_id_token("proj")), emulator, Outcome::Kept,
                 "The saved sign-in is for project proj; sign in again for the local test emulator at "
                 "127.0.0.1:9099 (project proj)." },
             { "the emulator's, the service now", old_record(emulator_id_token("proj")), real, Outcome::Dropped,
                 "The saved sign-in is for a local test emulator whose address was not recorded (project proj); "
                 "sign in again for project proj." },
             { "the emulator's, an emulator now", old_record(emulator_id_token("proj")), emulator, Outcome::Dropped,
                 "The saved sign-in is for a local test emulator whose address was not recorded (project proj); "
                 "sign in again for the local test emulator at 127.0.0.1:9099 (project proj)." },
             { "an opaque token", old_record("id-token-1"), real, Outcome::Dropped,
                 unreadable("its ID token is not a JWT") },
             { "four parts", old_record(service_id_token("proj") + ".c2ln"), real, Outcome::Dropped,
                 unreadable("its ID token is not a JWT") },
             { "claims in the standard alphabet", old_record(base64url_encode(signed_header) + ".+/+/.c2ln"), real,
                 Outcome::Dropped, unreadable("its ID token's header or claims cannot be read") },
             { "claims padded", old_record(base64url_encode(signed_header) + ".eyJhdWQiOiJwcm9qIn0=.c2ln"), real,
                 Outcome::Dropped, unreadable("its ID token's header or claims cannot be read") },
             { "claims not JSON", old_record(signed_with("aud=proj")), real, Outcome::Dropped,
                 unreadable("its ID token's header or claims cannot be read") },
             { "claims an array", old_record(signed_with(R"(["proj"])")), real, Outcome::Dropped,
                 unreadable("its ID token's header or claims cannot be read") },
             { "aud given twice",
                 old_record(signed_with(
                     R"({"aud":"other","aud":"proj","iss":"https://securetoken.google.com/proj"})")),
                 real, Outcome::Dropped, unreadable("its ID token's header or claims cannot be read") },
             { "no algorithm", old_record(jwt_of(R"({"typ":"JWT"})", id_token_claims("proj").dump(), "c2ln")), real,
                 Outcome::Dropped, unreadable("its ID token names no signing algorithm") },
             { "no aud", old_record(signed_with(claims([](Json& c) { c.erase("aud"); }))), real, Outcome::Dropped,
                 unreadable("its ID token names no project") },
             { "aud a list", old_record(signed_with(claims([](Json& c) { c["aud"] = Json::array({ "proj" }); }))),
                 real, Outcome::Dropped, unreadable("its ID token names no project") },
             { "iss of another project",
                 old_record(signed_with(claims([](Json& c) { c["iss"] = "https://securetoken.google.com/other"; }))),
                 real, Outcome::Dropped, unreadable("its ID token's issuer is not its project's") },
             { "iss of another issuer",
                 old_record(signed_with(claims([](Json& c) { c["iss"] = "https://session.firebase.google.com/proj"; }))),
                 real, Outcome::Dropped, unreadable("its ID token's issuer is not its project's") },
             { "no iss", old_record(signed_with(claims([](Json& c) { c.erase("iss"); }))), real, Outcome::Dropped,
                 unreadable("its ID token's issuer is not its project's") },
             { "no ID token", old_record(std::nullopt), real, Outcome::Dropped, unreadable("it holds no ID token") },
             { "offline, the service", offline, real, Outcome::Used, "" },
             { "offline, an emulator", offline, emulator, Outcome::Used, "" },
         }) {
        bool usable = outcome == Outcome::Used;
        EXPECT_EQ(is_usable_by(tokens, current), usable) << name;
        MemoryVault vault;
        ASSERT_TRUE(persist_tokens(vault, tokens).is_ok());
        auto loaded = load_tokens_for(vault, current);
        if (usable) {
            // The loaded record must equal the stored one, so the issuer worked out from the token
            // is not filled in on reading.
            EXPECT_TRUE(loaded.is_ok() && loaded.value() == tokens) << name;
        } else {
            // The marker equals none of the expected lines, so a record accepted by mistake fails
            // with a readable difference.
            EXPECT_EQ(loaded.is_error() ? loaded.error_text() : "(used)", line) << name;
            EXPECT_EQ(unusable_session_text(tokens, current), line) << name;
        }
        ASSERT_TRUE(forget_tokens_for(vault, current).is_ok()) << name;
        // Used and Dropped both leave the vault empty after sign-out; only a record that another
        // service could still use remains.
        EXPECT_EQ(load_tokens(vault).value().has_value(), outcome == Outcome::Kept) << name;
    }
}

TEST(AuthStatus, a_session_of_another_service_reports_signed_out_with_one_line)
{
    ScopedEnv env;
    unset_identity_variables(env);
    FirebaseConfig const stored { "proj", "key", "", "", "", "" };
    MemoryVault vault;
    ASSERT_TRUE(persist_tokens(vault, online_tokens()).is_ok());
    EXPECT_TRUE(get_auth_status(vault, stored).signed_in);
    EXPECT_EQ(get_auth_status(vault, stored).session_elsewhere, std::nullopt);

    // The stored config stays the same; this variable alone turns the current service into an
    // emulator and the saved session into a foreign one.
    env.set("FIREBASE_AUTH_EMULATOR_HOST", "127.0.0.1:9099");
    auto report = get_auth_status(vault, stored);
    EXPECT_FALSE(report.signed_in);
    EXPECT_EQ(report.session, std::nullopt);
    EXPECT_EQ(report.session_elsewhere,
        "The saved sign-in is for project proj; sign in again for the local test emulator at 127.0.0.1:9099 "
        "(project proj).");

    // The emulator is switched off first, so the project name is the only thing that differs in
    // the next check.
    env.unset("FIREBASE_AUTH_EMULATOR_HOST");
    env.set("VORSEL_FIREBASE_PROJECT_ID", "another");
    EXPECT_FALSE(get_auth_status(vault, stored).signed_in);

    // A record stored before issuers were recorded, whose token says nothing.
    env.unset("VORSEL_FIREBASE_PROJECT_ID");
    auto old_record = online_tokens();
    old_record.issuer.reset();
    ASSERT_TRUE(persist_tokens(vault, old_record).is_ok());
    report = get_auth_status(vault, stored);
    EXPECT_FALSE(report.signed_in);
    EXPECT_EQ(report.session_elsewhere, "The saved sign-in cannot be used: its ID token is not a JWT; sign in again.");
}
