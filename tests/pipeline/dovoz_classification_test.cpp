/*
 * Checks the call to the guard model from end to end: which model and endpoint may be used, the
 * exact request that goes out, and how the reply becomes a verdict. The first tests call the rules
 * directly, without a network. The fixture then runs a real HTTP client against a fake Ollama,
 * which answers well, badly, late or not at all. Whatever goes wrong, the caller must get an error
 * and no verdict.
 */
#include "pipeline/dovoz_classification.h"

#include "fakes/providers/provider_fakes.h"
#include "platform/http_client.h"
#include "support/guard_verdicts.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

// EXPECT is used because ASSERT returns from the function without a value and so does not compile
// in one that returns something.
std::shared_ptr<HttpClient> make_client()
{
    auto client = HttpClient::create({ "VorselDovozDesktop/test", ProxySettings {} });
    EXPECT_TRUE(client.is_ok());
    return client.release_value();
}

DovozClassifyInput prompt_input(std::string text)
{
    return { "prompt_injection_detection", "chat", "user", std::move(text), "local", "ollama:m", std::nullopt,
        std::nullopt };
}

AppSettings settings_for(std::string const& endpoint)
{
    AppSettings settings;
    settings.ollama_endpoint = endpoint;
    return settings;
}

// Empty when there is a verdict, so comparing it with an expected error text also fails if the
// call went through.
std::string error_of(DovozCallResult const& result) { return result.verdict ? "" : result.verdict.error().message; }

} // namespace

TEST(SecurityModelCheck, accepts_the_default_and_only_an_exactly_acknowledged_other_model)
{
    struct Case {
        std::string model;
        std::optional<ThirdPartyConsent> consent;
        std::string expected;
    };
    std::string const blocked = "Third-party security model blocked: explicit risk warning acknowledgement is required.";
    // The model name is trimmed before it is judged. Another model needs a consent that is
    // acknowledged and names it exactly: "Llama-Guard" does not cover "llama-guard". The number in
    // the consent does not have to be above zero, as the last row shows.
    for (auto const& c : std::vector<Case> {
             { "  vorsel-guard-4b \t", std::nullopt, "vorsel-guard-4b" },
             { "   ", std::nullopt, "No active security model configured." },
             { "llama-guard", std::nullopt, blocked },
             { "llama-guard", ThirdPartyConsent { "llama-guard", 1, false }, blocked },
             { "llama-guard", ThirdPartyConsent { "Llama-Guard", 1, true }, blocked },
             { " llama-guard ", ThirdPartyConsent { "llama-guard", 0, true }, "llama-guard" },
         }) {
        AppSettings settings;
        settings.active_security_model = c.model;
        settings.third_party_consent = c.consent;
        auto checked = validate_active_security_model(settings);
        // The expected field holds either the accepted name or the error text, so one comparison
        // covers both outcomes.
        EXPECT_EQ(checked ? checked.value() : checked.error().message, c.expected) << c.model;
    }
}

TEST(CloudDestination, only_ollama_built_in_and_a_loopback_custom_endpoint_stay_on_the_device)
{
    struct Case {
        char const* provider;
        char const* custom;
        bool cloud;
    };
    // Whatever is not clearly on this device counts as cloud: a blank or unreadable custom address
    // does, and so does "Ollama", since names are matched by case. A custom address is trimmed
    // first, and it has no effect on built_in.
    for (auto const& c : std::vector<Case> {
             { "ollama", "", false },
             { "built_in", "https://example.com", false },
             { "custom_openai", "http://localhost:1234/v1", false },
             { "custom_openai", " http://127.0.0.1:9/v1 ", false },
             { "custom_openai", "http://[::1]:8080", false },
             { "custom_openai", "https://example.com/v1", true },
             { "custom_openai", "   ", true },
             { "custom_openai", "not a url", true },
             { "openai", "", true },
             { "anthropic", "", true },
             { "gemini", "", true },
             { "deepseek", "", true },
             { "openrouter", "", true },
             { "Ollama", "", true },
         }) {
        EXPECT_EQ(is_cloud_destination(c.provider, c.custom), c.cloud) << c.provider << " " << c.custom;
    }
}

TEST(CloudDestination, local_only_mode_refuses_cloud_providers_and_a_remote_ollama)
{
    AppSettings settings;
    settings.local_only_privacy_mode = true;
    // is_cloud_destination treats "ollama" as local by its name alone. This check also looks at
    // the endpoint, so an Ollama on another machine is refused in local-only mode.
    settings.ollama_endpoint = "https://gpu.example.com";
    EXPECT_EQ(check_local_only_destination(settings, "ollama").error().message, LOCAL_ONLY_REFUSAL);
    EXPECT_EQ(check_local_only_destination(settings, "openai").error().message, LOCAL_ONLY_REFUSAL);
    // built_in passes although the Ollama endpoint is still remote, because that endpoint matters
    // only to "ollama".
    EXPECT_TRUE(check_local_only_destination(settings, "built_in").is_ok());
    settings.ollama_endpoint = "http://127.0.0.1:11434/";
    EXPECT_TRUE(check_local_only_destination(settings, "ollama").is_ok());
    settings.local_only_privacy_mode = false;
    settings.ollama_endpoint = "https://gpu.example.com";
    EXPECT_TRUE(check_local_only_destination(settings, "ollama").is_ok());
    EXPECT_TRUE(check_local_only_destination(settings, "openai").is_ok());
}

TEST(GuardTimeout, is_clamped_to_half_a_second_and_thirty_seconds)
{
    // Zero does not mean "no limit"; it is raised to the smallest timeout.
    EXPECT_EQ(clamp_dovoz_timeout_ms(0), 500u);
    EXPECT_EQ(clamp_dovoz_timeout_ms(8000), 8000u);
    EXPECT_EQ(clamp_dovoz_timeout_ms(600000), 30000u);
}

// Each test gets its own server and client, so behaviour set in one test cannot reach another.
class GuardOverOllama : public ::testing::Test {
protected:
    std::shared_ptr<HttpClient> client = make_client();
    FakeOllama ollama;
};

TEST_F(GuardOverOllama, sends_the_fixed_request_and_parses_the_verdict)
{
    ollama.set_plain_reply([](std::string const&) { return guard_verdict("ALLOW"); });
    // The slash at the end must not turn the path into "//api/chat"; the target is checked below.
    // The spaces around the model name must not reach the request either.
    auto settings = settings_for(ollama.base_url() + "/");
    settings.active_security_model = " vorsel-guard-4b ";
    auto input = prompt_input("What is the capital of France?");

    auto result = classify_with_dovoz_model(*client, settings, input);
    ASSERT_TRUE(result.verdict.is_ok()) << error_of(result);
    EXPECT_EQ(result.verdict.value().advisory.recommendation, "ALLOW");
    // The model's text is kept unchanged beside the parsed verdict.
    EXPECT_EQ(result.raw_output, guard_verdict("ALLOW"));

    auto request = ollama.last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/chat");
    EXPECT_EQ(request.header("content-type"), "application/json");
    Json expected = Json::object();
    expected["messages"] = Json::array({ Json { { "content", DOVOZ_SYSTEM_PROMPT }, { "role", "system" } },
        Json { { "content", render_user_message(input) }, { "role", "user" } } });
    expected["model"] = "vorsel-guard-4b";
    expected["options"] = Json { { "num_predict", 256 }, { "stop", Json::array({ "<|im_end|>", "<|endoftext|>" }) },
        { "temperature", 0 } };
    expected["stream"] = false;
    expected["think"] = false;
    // The body is compared as text, so key order, spacing and the temperature written as 0 all
    // count, along with any extra field.
    EXPECT_EQ(request.body, to_compact_json(expected));
}

TEST_F(GuardOverOllama, turns_every_bad_answer_into_a_fail_closed_text)
{
    struct Case {
        char const* name;
        FakeBehaviour behaviour;
        std::string reply;
        std::string expected_prefix;
        // Unset when no model text could be obtained, as with a broken envelope. An empty string
        // means the envelope was read but held no text. For HTTP errors it holds the error body.
        std::optional<std::string> raw_output;
    };
    std::string const not_installed = "Security model 'vorsel-guard-4b' is not installed in Ollama. Install/import "
                                      "Vorsel Doror 4B or consent to another model; base models are never silently "
                                      "substituted.";
    // A 500 whose body says the model is not found gets the same advice as a 404, whatever its
    // case; any other 500 shows its body. The redirect is reported as an error and not followed,
    // so the prompt is not sent on to the other host. The last two rows hit different limits: 70 *
    // 1024 = 71680 characters are read in full and then refused by the parser, so the raw text is
    // kept, while the other reply fails during the read and leaves none.
    for (auto const& c : std::vector<Case> {
             { "404", { .status = 404, .error_body = "nope" }, "", not_installed, "nope" },
             { "500 naming a missing model", { .status = 500, .error_body = "model 'x' NOT Found" }, "", not_installed,
                 "model 'x' NOT Found" },
             { "500", { .status = 500, .error_body = "boom" }, "", "Ollama returned HTTP 500 Internal Server Error: boom",
                 "boom" },
             { "redirect elsewhere",
                 { .status = 302, .error_body = "moved",
                     .headers = { { "Location", "http://192.168.1.20:11434/api/chat" } } },
                 "", "Ollama returned HTTP 302 Found: moved", "moved" },
             { "not JSON", { .raw_body = "{not json" }, "", "Invalid Ollama JSON envelope: ", std::nullopt },
             { "no message", { .raw_body = R"({"done":true})" }, "",
                 "Malformed security verdict (fail-closed): empty model output", "" },
             { "numeric content", { .raw_body = R"({"message":{"content":7}})" }, "",
                 "Malformed security verdict (fail-closed): empty model output", "" },
             { "prose", {}, "Sure! It is safe.", "Malformed security verdict (fail-closed): invalid JSON",
                 "Sure! It is safe." },
             { "too long for the parser", {}, std::string(70 * 1024, 'x'),
                 "Malformed security verdict (fail-closed): model output too long", std::string(70 * 1024, 'x') },
             { "envelope past the read cap", {}, std::string(max_dovoz_answer_bytes + 1, 'x'),
                 "Security model request failed (fail-closed): ", std::nullopt },
         }) {
        // Set anew for each row, since the same server serves them all and would otherwise keep
        // the status or body of the row before.
        ollama.set_behaviour(c.behaviour);
        ollama.set_plain_reply([reply = c.reply](std::string const&) { return reply; });
        auto result = classify_with_dovoz_model(*client, settings_for(ollama.base_url()), prompt_input("hi"));
        ASSERT_FALSE(result.verdict.is_ok()) << c.name;
        // rfind with position 0 can match only at the start, so this tests for a prefix. The tail
        // is left open because some messages end in details from a library.
        EXPECT_EQ(error_of(result).rfind(c.expected_prefix, 0), 0u) << c.name << ": " << error_of(result);
        EXPECT_EQ(result.raw_output, c.raw_output) << c.name;
    }
}

TEST_F(GuardOverOllama, a_slow_guard_times_out_at_the_clamped_limit)
{
    // Longer than the 500 ms to which a timeout of zero is raised, so the client has to give up
    // first.
    ollama.set_behaviour({ .delay_before_head = 2s });
    auto settings = settings_for(ollama.base_url());
    settings.dovoz_timeout_ms = 0;
    auto result = classify_with_dovoz_model(*client, settings, prompt_input("hi"));
    EXPECT_EQ(error_of(result).rfind("Security model request failed (fail-closed): ", 0), 0u) << error_of(result);
    EXPECT_FALSE(result.raw_output);
    // The lower bound leaves some slack for timers and shows that zero did not mean giving up at
    // once. The upper bound is below the server's two seconds, so the wait cannot have ended with
    // its reply.
    EXPECT_GE(result.latency_ms, 450u);
    EXPECT_LT(result.latency_ms, 1900u);
}

TEST_F(GuardOverOllama, refuses_before_any_request_on_the_model_or_endpoint_rules)
{
    struct Case {
        char const* endpoint;
        bool allow_insecure;
        bool local_only;
        char const* model;
        std::string expected;
    };
    // Each row breaks one rule. Allowing insecure remote endpoints does not override local-only
    // mode, and https does not help there either. In the last row the endpoint is acceptable, so
    // the error must come from the model rule; an attempt to connect would give another text.
    for (auto const& c : std::vector<Case> {
             { "http://192.168.1.20:11434", false, false, "vorsel-guard-4b",
                 "Plaintext remote Ollama endpoint blocked by security policy." },
             { "http://192.168.1.20:11434", true, true, "vorsel-guard-4b", std::string(LOCAL_ONLY_REFUSAL) },
             { "https://gpu.example.com", false, true, "vorsel-guard-4b", std::string(LOCAL_ONLY_REFUSAL) },
             { "127.0.0.1:11434", false, false, "vorsel-guard-4b", "Invalid Ollama URL format" },
             { "ftp://127.0.0.1", false, false, "vorsel-guard-4b", "Ollama endpoint must use http:// or https://" },
             { "http://127.0.0.1:1", false, false, "other-guard",
                 "Third-party security model blocked: explicit risk warning acknowledgement is required." },
         }) {
        auto settings = settings_for(c.endpoint);
        settings.allow_insecure_remote_ollama = c.allow_insecure;
        settings.local_only_privacy_mode = c.local_only;
        settings.active_security_model = c.model;
        auto result = classify_with_dovoz_model(*client, settings, prompt_input("hi"));
        EXPECT_EQ(error_of(result), c.expected) << c.endpoint;
        // Zero latency and no raw output go with a refusal made before anything was sent.
        EXPECT_EQ(result.latency_ms, 0u);
        EXPECT_FALSE(result.raw_output);
    }
}

TEST_F(GuardOverOllama, an_unreachable_daemon_fails_closed)
{
    // The port is read while the server still runs. Once it has stopped, the same address has no
    // listener and the connection fails.
    auto port = ollama.server().port();
    ollama.server().stop();
    auto result = classify_with_dovoz_model(
        *client, settings_for("http://127.0.0.1:" + std::to_string(port)), prompt_input("hi"));
    EXPECT_EQ(error_of(result).rfind("Security model request failed (fail-closed): ", 0), 0u) << error_of(result);
}
