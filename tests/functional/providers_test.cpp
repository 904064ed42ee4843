/*
 * Runs the harness as its own process and checks the provider commands through its HTTP bridge.
 * The fixture tells the harness where the gemini fake listens through an environment variable,
 * while the ollama and custom addresses travel in each call as `customUrl`. A test sets what a
 * fake offers, sends a command, then compares the reply and what the fake recorded of the request.
 * The last test stands apart from the fixture because there the start itself has to fail.
 */
#include "fakes/providers/provider_fakes.h"
#include "platform/json.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"

#include "support/golden.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <sstream>

using namespace dovoz;
using namespace dovoz::testing;

namespace {


class ProvidersThroughHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrderedJson endpoints = OrderedJson::object();
        endpoints["gemini"] = gemini.base_url();
        harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH,
            { { "HOME", home.path().string() }, { "XDG_DATA_HOME", std::nullopt },
                { "DOVOZ_TEST_PROVIDER_ENDPOINTS", to_compact_json(endpoints) } } });
    }

    FakeOllama ollama;
    FakeOpenAi custom { "/custom/v1" };
    FakeGemini gemini;
    TempDir home;
    // Declared last, so it is destroyed first, while the fakes and the home folder it was given
    // still exist.
    std::unique_ptr<HarnessProcess> harness;
};

} // namespace

TEST_F(ProvidersThroughHarness, answers_the_catalogue_byte_for_byte)
{
    // A plain HTTP client, because the test compares the body's exact text and `invoke` hands back
    // a parsed value.
    httplib::Client client("127.0.0.1", harness->port());
    auto raw = client.Post("/invoke", { { "X-Bridge-Key", harness->key() } },
        R"({"cmd":"get_provider_catalog","args":{}})", "application/json");
    ASSERT_TRUE(raw);
    // The golden file is parsed and written out compactly, so its own layout is free, but
    // OrderedJson keeps its key order and the reply has to match it.
    EXPECT_EQ(raw->body,
        "{\"ok\":true,\"value\":" + to_compact_json(OrderedJson::parse(read_test_file("providers/golden/provider_catalog.json"))) + "}");
}

TEST_F(ProvidersThroughHarness, the_connection_test_reports_discovered_models_and_trouble_in_its_result)
{
    // Neither list is in alphabetical order, so the sorted lists expected below cannot come from
    // passing a fake's order on.
    ollama.set_models({ "qwen3:4b", "gemma4:e4b" });
    custom.set_models({ "local-b", "local-a" });

    // The added slash must not double up: the fake has to see `/api/tags`, not `//api/tags`.
    auto local = harness->invoke("test_provider_connection",
        Json { { "providerId", "ollama" }, { "customUrl", ollama.base_url() + "/" } });
    ASSERT_TRUE(local.ok) << local.error;
    // `local.ok` says the command ran; the `ok` inside the value says how the connection went.
    EXPECT_EQ(local.value["ok"], true);
    EXPECT_EQ(local.value["discovered_models"], Json::array({ "gemma4:e4b", "qwen3:4b" }));
    EXPECT_EQ(local.value["message"], "Connected successfully and verified model discovery.");
    EXPECT_EQ(ollama.last_request().target, "/api/tags");

    auto compatible = harness->invoke("test_provider_connection",
        Json { { "providerId", "custom_openai" }, { "customUrl", custom.base_url() } });
    ASSERT_TRUE(compatible.ok) << compatible.error;
    EXPECT_EQ(compatible.value["discovered_models"], Json::array({ "local-a", "local-b" }));
    EXPECT_FALSE(custom.last_request().has_header("authorization"));

    // Trouble is an answer, not an error: a vendor without a stored key is
    // refused before its fake is contacted, and a blank address is named.
    auto keyless = harness->invoke("test_provider_connection", Json { { "providerId", "gemini" }, { "customUrl", nullptr } });
    ASSERT_TRUE(keyless.ok) << keyless.error;
    EXPECT_EQ(keyless.value["ok"], false);
    EXPECT_EQ(keyless.value["discovered_models"], Json::array());
    EXPECT_EQ(keyless.value["message"], "No API key saved in OS Keychain for gemini.");
    EXPECT_EQ(gemini.request_count(), 0u);

    auto blank = harness->invoke("test_provider_connection", Json { { "providerId", "custom_openai" }, { "customUrl", "" } });
    ASSERT_TRUE(blank.ok) << blank.error;
    EXPECT_EQ(blank.value["message"], "Custom OpenAI-compatible endpoint requires a Base URL.");

    // Without `providerId` the arguments cannot be decoded, so here the command itself fails.
    auto undecodable = harness->invoke("test_provider_connection", Json { { "customUrl", "x" } });
    EXPECT_FALSE(undecodable.ok);
    EXPECT_EQ(undecodable.error,
        "invalid args `providerId` for command `test_provider_connection`: command test_provider_connection missing "
        "required key providerId");
}

TEST(ProvidersTestSeam, the_harness_refuses_vendor_endpoints_off_this_machine)
{
    TempDir home;
    EXPECT_ANY_THROW(HarnessProcess::start({ DOVOZ_HARNESS_PATH,
        { { "HOME", home.path().string() },
            { "DOVOZ_TEST_PROVIDER_ENDPOINTS", R"({"openai":"https://api.example.com/v1"})" } } }));
}
