/*
 * Runs test_provider_connection against fake provider servers and checks the ConnectionTestResult
 * that comes back together with the request the fake recorded. The tests set up fakes, point the
 * vendor table at them through route, put keys into the vault as needed, and then call run, which
 * joins client, vault and stored addresses. Setup must come before run, since the vendor table and
 * the time-outs are shared state outside the fixture, which TearDown puts back. The cases cover
 * model lists, error statuses, redirects, the choice of address, failures before any request,
 * network errors and the JSON form of the result.
 */
#include "providers/connection_probe.h"

#include "fakes/providers/memory_vault.h"
#include "fakes/providers/provider_fakes.h"
#include "platform/http_client.h"
#include "providers/provider_endpoints_test_seam.h"

#include "support/loopback_server.h"
#include "support/record_round_trip.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

constexpr char const* key = "sk-test-4f9c2a7d1e8b6035";
constexpr char const* success = "Connected successfully and verified model discovery.";

class ProviderConnection : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a test that stops early does not leave its addresses or
    // short time-outs to the next one.
    void TearDown() override
    {
        test_seam::clear_vendor_base_urls_for_testing();
        test_seam::reset_provider_timeouts_for_testing();
    }

    void route(std::map<std::string, std::string> const& urls)
    {
        // ASSERT macros return from the function they stand in, so this helper must be void, and a
        // refused table ends route, not the calling test.
        ASSERT_TRUE(test_seam::set_vendor_base_urls_for_testing(urls).is_ok());
    }

    // Passing nullopt for custom_url leaves the address to stored, while a string, even an empty
    // one, counts as the address to test for custom_openai. Vendors ignore it.
    ConnectionTestResult run(std::string const& id, std::optional<std::string> const& custom_url)
    {
        return test_provider_connection(*client, vault, stored, id, custom_url);
    }

    std::shared_ptr<HttpClient> client = HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", ProxySettings {} })
                                             .release_value();
    MemoryVault vault;
    ProviderAddresses stored;
};

} // namespace

TEST_F(ProviderConnection, discovers_the_models_of_every_dialect)
{
    FakeOllama ollama;
    FakeOpenAi openai;
    FakeOpenAi openrouter("/api/v1");
    FakeAnthropic anthropic;
    FakeGemini gemini;
    FakeOpenAi custom("/custom");
    // qwen3:4b is served twice with gemma4:e4b in between; the result must hold each id once, in
    // sorted order.
    ollama.set_models({ "qwen3:4b", "gemma4:e4b", "qwen3:4b" });
    openai.set_models({ "gpt-4o-mini", "gpt-4o", "o4-mini" });
    openrouter.set_models({ "openai/gpt-4o-mini", "anthropic/claude-3.5-sonnet" });
    anthropic.set_models({ "claude-sonnet-4-0", "claude-3-5-haiku-latest" });
    // The pro model listed first still sorts after the flash model.
    gemini.set_models({ "gemini-2.5-pro", "gemini-2.5-flash" });
    custom.set_models({ "local-model" });
    route({ { "openai", openai.base_url() }, { "deepseek", openai.base_url() }, { "openrouter", openrouter.base_url() },
        { "anthropic", anthropic.base_url() }, { "gemini", gemini.base_url() } });
    // custom_openai gets no key here, which is why its case expects no authorization header.
    for (auto const* id : { "openai", "deepseek", "openrouter", "anthropic", "gemini" })
        ASSERT_TRUE(vault.set_secret(id, key).is_ok());
    // The extra slash must not end up in the request, whose expected target is /api/tags and not
    // //api/tags.
    stored.ollama_endpoint = ollama.base_url() + "/";
    stored.custom_openai_base_url = custom.base_url();

    auto const bearer = std::string("Bearer ") + key;
    struct Case {
        char const* id;
        FakeProvider* fake;
        std::vector<std::string> models;
        char const* target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::string> absent;
    };
    std::vector<Case> const cases {
        { "ollama", &ollama, { "gemma4:e4b", "qwen3:4b" }, "/api/tags", {}, { "authorization", "x-api-key" } },
        { "openai", &openai, { "gpt-4o", "gpt-4o-mini", "o4-mini" }, "/v1/models", { { "authorization", bearer } },
            { "x-api-key" } },
        { "deepseek", &openai, { "gpt-4o", "gpt-4o-mini", "o4-mini" }, "/v1/models", { { "authorization", bearer } },
            {} },
        { "openrouter", &openrouter, { "anthropic/claude-3.5-sonnet", "openai/gpt-4o-mini" }, "/api/v1/models",
            { { "authorization", bearer } }, {} },
        { "anthropic", &anthropic, { "claude-3-5-haiku-latest", "claude-sonnet-4-0" }, "/v1/models",
            { { "x-api-key", key }, { "anthropic-version", "2023-06-01" } }, { "authorization" } },
        { "gemini", &gemini, { "gemini-2.5-flash", "gemini-2.5-pro" }, "/v1beta/models", { { "x-goog-api-key", key } },
            { "authorization", "x-api-key" } },
        { "custom_openai", &custom, { "local-model" }, "/custom/models", {}, { "authorization" } },
    };
    for (auto const& c : cases) {
        auto result = run(c.id, std::nullopt);
        EXPECT_TRUE(result.ok) << c.id << ": " << result.message;
        EXPECT_EQ(result.provider_id, c.id);
        EXPECT_EQ(result.message, success) << c.id;
        EXPECT_EQ(result.discovered_models, c.models) << c.id;
        EXPECT_LT(result.latency_ms, 5000u) << c.id;
        // Read right after run, because openai and deepseek share one fake and the next request
        // would take the place of this one.
        auto request = c.fake->last_request();
        EXPECT_EQ(request.method, "GET") << c.id;
        EXPECT_EQ(request.target, c.target) << c.id;
        EXPECT_TRUE(request.body.empty()) << c.id;
        for (auto const& [name, value] : c.headers)
            EXPECT_EQ(request.header(name), value) << c.id << " " << name;
        for (auto const& name : c.absent)
            EXPECT_FALSE(request.has_header(name)) << c.id << " " << name;
    }
}

// Ids are sorted by byte value before the cut to 60. Of the 75 ids, the 38 with an even number
// start with Model- and sort ahead of the 37 with model-, so the result holds Model-100 to
// Model-174 and then 22 more, model-101 to model-143. Cutting in the served order would lose
// Model-174.
TEST_F(ProviderConnection, keeps_the_sixty_smallest_ids_and_reads_any_2xx_as_connected)
{
    FakeOpenAi server;
    std::vector<std::string> models;
    for (int i = 0; i < 75; ++i)
        models.push_back((i % 2 ? "model-" : "Model-") + std::to_string(100 + i));
    server.set_models(models);
    auto result = run("custom_openai", server.base_url());
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.discovered_models.size(), 60u);
    std::sort(models.begin(), models.end());
    EXPECT_EQ(result.discovered_models, std::vector<std::string>(models.begin(), models.begin() + 60));
    EXPECT_EQ(result.discovered_models.front(), "Model-100");

    // A 2xx answer counts as connected even if its body is HTML or has no list. In the third body
    // the numeric id, the bare string and the object without an id are dropped one by one, and the
    // rest of the list survives.
    for (auto const* body : { "<html><body>Welcome</body></html>", R"({"data":"not a list"})",
             R"({"data":[{"id":5},"x",{"name":"no id"},{"id":"kept"}]})" }) {
        server.set_behaviour({ .raw_body = body });
        auto listed = run("custom_openai", server.base_url());
        EXPECT_TRUE(listed.ok) << body;
        EXPECT_EQ(listed.message, success) << body;
        EXPECT_EQ(listed.discovered_models,
            std::string(body).find("kept") != std::string::npos ? std::vector<std::string> { "kept" }
                                                                 : std::vector<std::string> {})
            << body;
    }
}

TEST_F(ProviderConnection, reports_error_statuses_with_the_cut_body_and_no_key)
{
    FakeOllama ollama;
    FakeOpenAi openai;
    route({ { "openai", openai.base_url() } });
    ASSERT_TRUE(vault.set_secret("openai", key).is_ok());

    // Three hundred ASCII characters, so the cut at 180 shows and characters equal bytes.
    std::string long_body(300, 'n');
    ollama.set_behaviour({ .status = 404, .error_body = long_body });
    auto missing = run("ollama", ollama.base_url());
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.discovered_models.empty());
    EXPECT_EQ(missing.message, "Provider returned HTTP 404 Not Found: " + long_body.substr(0, 180));

    openai.set_models({ "gpt-4o" });
    // The provider echoes the key here. The whole body is under 180 characters, so the expected
    // text shows the redaction alone, with nothing cut.
    openai.set_behaviour({ .status = 401,
        .error_body = std::string(R"({"error":{"message":"Incorrect API key provided: )") + key + "\"}}" });
    auto refused = run("openai", std::nullopt);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.discovered_models.empty());
    EXPECT_EQ(refused.message,
        R"(Provider returned HTTP 401 Unauthorized: {"error":{"message":"Incorrect API key provided: [API_KEY_REDACTED]"}})");
}

TEST_F(ProviderConnection, a_key_listed_among_the_models_comes_back_redacted)
{
    // Without a known key format, the key can only be found by comparing with the value stored in
    // the vault.
    constexpr char const* odd_key = "k3y-of-no-known-format-9f2b77";
    FakeOpenAi server;
    ASSERT_TRUE(vault.set_secret("custom_openai", odd_key).is_ok());
    server.set_models({ "gpt-4o", odd_key, std::string("ft:") + odd_key + ":v2" });
    auto result = run("custom_openai", server.base_url());
    ASSERT_TRUE(result.ok) << result.message;
    // Sorted by the redacted text: [ comes before f and g in byte order. Sorted by the raw ids,
    // the redacted key would come last, since k follows g.
    EXPECT_EQ(result.discovered_models,
        (std::vector<std::string> { "[API_KEY_REDACTED]", "ft:[API_KEY_REDACTED]:v2", "gpt-4o" }));
}

TEST_F(ProviderConnection, never_sends_a_key_along_a_redirect)
{
    FakeOpenAi target;
    FakeAnthropic anthropic;
    route({ { "anthropic", anthropic.base_url() } });
    ASSERT_TRUE(vault.set_secret("anthropic", key).is_ok());
    // Location names a fake that is really listening, so a followed redirect would show up in its
    // request count.
    anthropic.set_behaviour({ .status = 302, .error_body = "", .headers = { { "Location", target.base_url() + "/models" } } });
    auto result = run("anthropic", std::nullopt);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Provider returned HTTP 302 Found: ");
    EXPECT_EQ(target.request_count(), 0u);
}

TEST_F(ProviderConnection, chooses_the_address_to_test_like_a_chat_would)
{
    FakeOpenAi stored_server("/stored");
    FakeOpenAi openai;
    stored_server.set_models({ "stored-model" });
    openai.set_models({ "vendor-model" });
    stored.custom_openai_base_url = stored_server.base_url();
    route({ { "openai", openai.base_url() } });
    ASSERT_TRUE(vault.set_secret("openai", key).is_ok());

    EXPECT_EQ(run("custom_openai", std::nullopt).discovered_models, std::vector<std::string> { "stored-model" });
    // An empty string does not fall back to the stored address, unlike nullopt above.
    auto empty = run("custom_openai", "");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.message, "Custom OpenAI-compatible endpoint requires a Base URL.");
    // A vendor is always tested at its own address.
    EXPECT_EQ(run("openai", stored_server.base_url()).discovered_models, std::vector<std::string> { "vendor-model" });
    // The one request is from the first run; the openai run was given this address too and must
    // not use it.
    EXPECT_EQ(stored_server.request_count(), 1u);
    EXPECT_EQ(run("Gemini", std::nullopt).message, "Unsupported provider: Gemini");
}

TEST_F(ProviderConnection, reports_trouble_before_the_network_without_contacting_anyone)
{
    FakeOpenAi deepseek;
    route({ { "deepseek", deepseek.base_url() } });
    auto missing = run("deepseek", std::nullopt);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, "No API key saved in OS Keychain for deepseek.");
    EXPECT_LT(missing.latency_ms, 100u);

    // The vault's own error text becomes the message word for word, which keeps a locked keychain
    // apart from a missing key.
    vault.fail_reads_with("Failed reading OS keychain: locked");
    auto failed = run("deepseek", std::nullopt);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "Failed reading OS keychain: locked");
    EXPECT_EQ(deepseek.request_count(), 0u);
}

TEST_F(ProviderConnection, network_errors_time_outs_and_oversized_lists_fail_the_test)
{
    ASSERT_TRUE(vault.set_secret("custom_openai", key).is_ok());
    auto refused = run("custom_openai", "http://127.0.0.1:" + std::to_string(closed_port()));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.starts_with("Network error: ")) << refused.message;
    EXPECT_EQ(refused.message.find(key), std::string::npos);

    // The 3 s delay is ten times the 300 ms limit, so the limit is reached well before the fake
    // starts to answer.
    test_seam::set_provider_timeouts_for_testing({ .completion = 90s, .connection_test = 300ms });
    FakeOpenAi slow;
    slow.set_behaviour({ .delay_before_head = 3s });
    auto timed_out = run("custom_openai", slow.base_url());
    EXPECT_FALSE(timed_out.ok);
    EXPECT_TRUE(timed_out.message.starts_with("Network error: ")) << timed_out.message;
    // The oversized list must fail on its size, not on the short time-out.
    test_seam::reset_provider_timeouts_for_testing();

    FakeOpenAi huge;
    // The id alone fills the whole cap, and the JSON around it adds 20 bytes, so the body is 20
    // bytes over.
    huge.set_behaviour({ .raw_body = R"({"data":[{"id":")" + std::string(max_model_list_bytes, 'x') + R"("}]})" });
    auto oversized = run("custom_openai", huge.base_url());
    EXPECT_FALSE(oversized.ok);
    EXPECT_TRUE(oversized.discovered_models.empty());
    EXPECT_EQ(oversized.message, "Network error: model list exceeds " + std::to_string(max_model_list_bytes) + " bytes");
}

TEST(ConnectionTestResult, serialises_its_keys_in_order_and_reads_back)
{
    // Values are given by position and depend on the order of the struct's fields.
    ConnectionTestResult result { "ollama", true, { "a", "b" }, 12, "m" };
    EXPECT_EQ(to_compact_json(to_json(result)),
        R"({"provider_id":"ollama","ok":true,"discovered_models":["a","b"],"latency_ms":12,"message":"m"})");
    dovoz::testing::expect_round_trip(result);
}
