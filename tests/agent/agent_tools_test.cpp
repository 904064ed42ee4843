#include "agent/agent_tools.h"

#include "app/agent_tool_commands.h"
#include "app/app_state.h"
#include "app/commands.h"
#include "app/product_identity.h"
#include "engine/engine_manager.h"
#include "fakes/providers/memory_vault.h"
#include "fakes/providers/provider_fakes.h"
#include "platform/http_client.h"
#include "providers/provider_endpoints_test_seam.h"
#include "store/local_store.h"
#include "store/store_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/command_answer_text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dovoz;
using dovoz::testing::answer_text;
using namespace dovoz::testing;

namespace {

constexpr char const* explicit_trigger_text
    = "Autonomous tool execution is disabled in Developer Preview; explicit user trigger is required.";

std::string unsupported_text(std::string const& name)
{
    return "Tool '" + name + "' is write/unsupported for direct execution; apply changes explicitly through Settings.";
}

Json json(char const* text) { return parse_json_strict(text).release_value(); }

class AgentTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("HOME", home.path().string());
        for (char const* name : { "VORSEL_LLAMA_SERVER_PATH", "VORSEL_DOVOZ_4B_GGUF_PATH", "VORSEL_AGENT_GGUF_PATH",
                 "VORSEL_DOVOZ_PROJECT_DIR", "VORSEL_AGENT_1_7B_URL", "VORSEL_DOVOZ_4B_URL" })
            env.unset(name);
        state = make_state(home.path() / "data");
    }

    void TearDown() override { test_seam::clear_vendor_base_urls_for_testing(); }

    std::shared_ptr<AppState> make_state(std::filesystem::path const& data_dir)
    {
        auto made = std::make_shared<AppState>();
        made->http_client
            = HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", std::nullopt }).release_value();
        made->store = LocalStore::open(data_dir).release_value();
        made->keychain_vault = vault;
        EngineOptions options;
        options.metal_supported = false;
        options.mlx_supported = false;
        made->engine = std::make_shared<EngineManager>(options);
        return made;
    }

    void append_entries(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            auto appended = state->store->append_activity("ingress", "vorsel-guard-4b", std::nullopt, std::nullopt,
                "ALLOW", "ALLOW", false, {}, {}, i, "prompt " + std::to_string(i), "");
            ASSERT_TRUE(appended.is_ok()) << appended.error().message;
        }
    }

    Result<Json> run(std::string const& name, Json const& arguments, bool click = true)
    {
        return execute_approved_read_tool(*state, name, arguments, click);
    }

    TempDir home;
    ScopedEnv env;
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    std::shared_ptr<AppState> state;
};

} // namespace

TEST(AgentToolDefinitions, are_the_eight_schemas_byte_for_byte_in_order)
{
    // The local agent's prompt embeds these texts, so every byte counts.
    std::vector<std::string> const expected {
        R"({"function":{"description":"Get identity and local inference runtime status.","name":"get_application_status","parameters":{"additionalProperties":false,"properties":{},"required":[],"type":"object"}},"type":"function"})",
        R"({"function":{"description":"List local models verified on this device.","name":"list_installed_models","parameters":{"additionalProperties":false,"properties":{},"required":[],"type":"object"}},"type":"function"})",
        R"({"function":{"description":"Test a supported provider connection; credentials remain in keychain.","name":"get_provider_status","parameters":{"additionalProperties":false,"properties":{"provider_id":{"enum":["openai","anthropic","gemini","deepseek","openrouter","ollama","custom_openai"],"type":"string"}},"required":["provider_id"],"type":"object"}},"type":"function"})",
        R"({"function":{"description":"Read sanitized security activity metadata, never raw secrets.","name":"inspect_application_logs","parameters":{"additionalProperties":false,"properties":{"limit":{"maximum":50,"minimum":1,"type":"integer"}},"required":["limit"],"type":"object"}},"type":"function"})",
        R"({"function":{"description":"Read current settings relevant to security.","name":"get_security_policy","parameters":{"additionalProperties":false,"properties":{},"required":[],"type":"object"}},"type":"function"})",
        R"({"function":{"description":"Verify local activity chain integrity.","name":"verify_audit_chain","parameters":{"additionalProperties":false,"properties":{},"required":[],"type":"object"}},"type":"function"})",
        R"({"function":{"description":"Propose an allowlisted model download, subject to explicit scoped approval and backend validation.","name":"install_model","parameters":{"additionalProperties":false,"properties":{"approval_token":{"minLength":1,"type":"string"},"model":{"pattern":"^[a-zA-Z0-9][a-zA-Z0-9._:/-]{0,127}$","type":"string"}},"required":["model","approval_token"],"type":"object"}},"type":"function"})",
        R"({"function":{"description":"Propose a theme or retention change only; no security model or endpoint changes.","name":"update_configuration","parameters":{"additionalProperties":false,"properties":{"approval_token":{"minLength":1,"type":"string"},"key":{"enum":["theme","retention_days"],"type":"string"},"value":{"oneOf":[{"enum":["dark","light","system"],"type":"string"},{"maximum":30,"minimum":1,"type":"integer"}]}},"required":["key","value","approval_token"],"type":"object"}},"type":"function"})",
    };
    auto const definitions = agent_tool_definitions();
    ASSERT_TRUE(definitions.is_array());
    ASSERT_EQ(definitions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(to_compact_json(definitions[i]), expected[i]) << i;

    std::vector<std::string> names;
    for (auto const& definition : definitions)
        names.push_back(definition["function"]["name"].get<std::string>());
    EXPECT_EQ(names,
        (std::vector<std::string> { "get_application_status", "list_installed_models", "get_provider_status",
            "inspect_application_logs", "get_security_policy", "verify_audit_chain", "install_model",
            "update_configuration" }));
    // The numbers are integers, not floats that would print as "50.0".
    EXPECT_TRUE(definitions[3]["function"]["parameters"]["properties"]["limit"]["maximum"].is_number_integer());
}

TEST_F(AgentTools, refuses_without_a_click_and_refuses_every_name_but_the_six_read_tools)
{
    struct Case {
        char const* name;
        bool click;
        std::string error;
    };
    std::vector<Case> const cases {
        // Without the click nothing else is looked at, not even the name.
        { "get_security_policy", false, explicit_trigger_text },
        { "install_model", false, explicit_trigger_text },
        { "no_such_tool", false, explicit_trigger_text },
        { "install_model", true, unsupported_text("install_model") },
        { "update_configuration", true, unsupported_text("update_configuration") },
        { "Get_Security_Policy", true, unsupported_text("Get_Security_Policy") },
        { "VERIFY_AUDIT_CHAIN", true, unsupported_text("VERIFY_AUDIT_CHAIN") },
        { "get_security_policy ", true, unsupported_text("get_security_policy ") },
        { "delete_everything", true, unsupported_text("delete_everything") },
        { "", true, unsupported_text("") },
    };
    for (auto const& c : cases) {
        auto result = run(c.name, Json::object(), c.click);
        ASSERT_TRUE(result.is_error()) << c.name;
        EXPECT_EQ(result.error().message, c.error) << c.name;
    }
}

TEST_F(AgentTools, inspect_application_logs_clamps_the_limit_and_falls_back_to_ten)
{
    auto empty = run("inspect_application_logs", json(R"({"limit":5})"));
    ASSERT_TRUE(empty.is_ok());
    EXPECT_EQ(to_compact_json(empty.value()), R"({"logs":[]})");

    append_entries(55);
    struct Case {
        char const* arguments;
        std::size_t count;
    };
    std::vector<Case> const cases {
        { "{}", 10 },
        { "null", 10 },
        { "[]", 10 },
        { "7", 10 },
        { R"({"limit":0})", 1 },
        { R"({"limit":1})", 1 },
        { R"({"limit":7})", 7 },
        { R"({"limit":49})", 49 },
        { R"({"limit":50})", 50 },
        { R"({"limit":500})", 50 },
        { R"({"limit":18446744073709551615})", 50 },
        { R"({"limit":7.5})", 10 },
        { R"({"limit":7.0})", 10 },
        { R"({"limit":"7"})", 10 },
        { R"({"limit":-3})", 10 },
        { R"({"limit":null})", 10 },
        { R"({"limit":true})", 10 },
        { R"({"limit":[7]})", 10 },
        { R"({"other":7})", 10 },
    };
    auto const newest = to_generic(to_json(state->store->list_activity().front()));
    for (auto const& c : cases) {
        auto result = run("inspect_application_logs", json(c.arguments));
        ASSERT_TRUE(result.is_ok()) << c.arguments;
        ASSERT_EQ(result.value().size(), 1u) << c.arguments;
        auto const& logs = result.value()["logs"];
        ASSERT_EQ(logs.size(), c.count) << c.arguments;
        EXPECT_EQ(logs.front(), newest) << c.arguments;
    }
}

TEST_F(AgentTools, verify_audit_chain_takes_only_an_empty_object)
{
    append_entries(3);
    auto verified = run("verify_audit_chain", Json::object());
    ASSERT_TRUE(verified.is_ok());
    EXPECT_EQ(to_compact_json(verified.value()), R"({"entries":3,"valid":true})");

    for (auto const* arguments : { "null", "[]", R"({"x":1})", R"({"limit":null})", R"("")", "0", "false" }) {
        auto result = run("verify_audit_chain", json(arguments));
        ASSERT_TRUE(result.is_error()) << arguments;
        EXPECT_EQ(result.error().message, "verify_audit_chain takes no arguments") << arguments;
    }
}

TEST_F(AgentTools, a_poisoned_log_lists_nothing_and_does_not_verify)
{
    append_entries(2);
    LocalStoreTesting::poison_logs(*state->store);
    auto verified = run("verify_audit_chain", Json::object());
    ASSERT_TRUE(verified.is_ok());
    EXPECT_EQ(to_compact_json(verified.value()), R"({"entries":0,"valid":false})");
    auto logs = run("inspect_application_logs", Json::object());
    ASSERT_TRUE(logs.is_ok());
    EXPECT_EQ(to_compact_json(logs.value()), R"({"logs":[]})");
}

TEST_F(AgentTools, get_provider_status_reads_a_string_id_of_the_seven_providers)
{
    FakeOpenAi openai;
    openai.set_models({ "gpt-4o-mini", "gpt-4o" });
    ASSERT_TRUE(test_seam::set_vendor_base_urls_for_testing({ { "openai", openai.base_url() } }).is_ok());
    ASSERT_TRUE(vault->set_secret("openai", "sk-test-4f9c2a7d1e8b6035").is_ok());

    struct Case {
        char const* arguments;
        char const* error;
    };
    std::vector<Case> const refused {
        { R"({"provider_id":3})", "provider_id required" },
        { R"({"provider_id":null})", "provider_id required" },
        { R"({"provider_id":["openai"]})", "provider_id required" },
        { R"({"providerId":"openai"})", "provider_id required" },
        { "{}", "provider_id required" },
        { "null", "provider_id required" },
        { R"(["openai"])", "provider_id required" },
        { R"("openai")", "provider_id required" },
        { R"({"provider_id":"built_in"})", "Unsupported provider 'built_in'" },
        { R"({"provider_id":"OpenAI"})", "Unsupported provider 'OpenAI'" },
        { R"({"provider_id":" openai"})", "Unsupported provider ' openai'" },
        { R"({"provider_id":""})", "Unsupported provider ''" },
    };
    for (auto const& c : refused) {
        auto result = run("get_provider_status", json(c.arguments));
        ASSERT_TRUE(result.is_error()) << c.arguments;
        EXPECT_EQ(result.error().message, c.error) << c.arguments;
    }
    EXPECT_EQ(openai.request_count(), 0u);

    // Extra keys are ignored here, and the test really reaches the provider.
    auto result = run("get_provider_status", json(R"({"provider_id":"openai","model":"gpt-4o","extra":true})"));
    ASSERT_TRUE(result.is_ok()) << result.error().message;
    auto const& status = result.value();
    EXPECT_EQ(status["ok"], true) << status.dump();
    EXPECT_EQ(status["provider_id"], "openai");
    EXPECT_EQ(status["message"], "Connected successfully and verified model discovery.");
    EXPECT_EQ(status["discovered_models"], json(R"(["gpt-4o","gpt-4o-mini"])"));
    EXPECT_TRUE(status["latency_ms"].is_number_unsigned());
    std::vector<std::string> keys;
    for (auto const& [key, value] : status.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "discovered_models", "latency_ms", "message", "ok", "provider_id" }));
    ASSERT_EQ(openai.request_count(), 1u);
    EXPECT_EQ(openai.last_request().target, "/v1/models");
    EXPECT_EQ(openai.last_request().header("authorization"), "Bearer sk-test-4f9c2a7d1e8b6035");
}

TEST_F(AgentTools, get_provider_status_reports_a_failed_test_inside_the_result)
{
    // No key stored: the connection test answers with a result, not an error.
    auto result = run("get_provider_status", json(R"({"provider_id":"anthropic"})"));
    ASSERT_TRUE(result.is_ok()) << result.error().message;
    EXPECT_EQ(result.value()["ok"], false);
    EXPECT_EQ(result.value()["provider_id"], "anthropic");
    EXPECT_EQ(result.value()["discovered_models"], Json::array());
}

TEST_F(AgentTools, get_security_policy_reports_the_settings_with_telemetry_always_off)
{
    // An old settings file may still say telemetry is on.
    auto const data_dir = home.path() / "telemetry";
    std::filesystem::create_directories(data_dir);
    AppSettings stored;
    stored.inspect_responses = false;
    stored.local_only_privacy_mode = false;
    stored.inference_backend = "ollama_optional";
    stored.privacy.retention_days = 3;
    stored.privacy.store_sensitive_prompts = true;
    stored.privacy.telemetry_enabled = true;
    testing_support::write_text(data_dir / "settings.json", to_pretty_json(to_json(stored)));
    state = make_state(data_dir);

    auto result = run("get_security_policy", json(R"({"ignored":1})"));
    ASSERT_TRUE(result.is_ok()) << result.error().message;
    EXPECT_EQ(to_compact_json(result.value()),
        R"({"active_security_model":"vorsel-guard-4b","inference_backend":"ollama_optional",)"
        R"("inspect_responses":false,"local_only_privacy_mode":false,"retention_days":3,)"
        R"("store_sensitive_prompts":true,"telemetry_enabled":false})");
    EXPECT_TRUE(result.value()["retention_days"].is_number_integer());
}

TEST_F(AgentTools, get_application_status_lists_autonomous_execution_first_and_identity_last)
{
    auto result = run("get_application_status", json(R"({"anything":[1,2]})"));
    ASSERT_TRUE(result.is_ok()) << result.error().message;
    auto const text = to_compact_json(result.value());
    EXPECT_TRUE(text.starts_with(R"({"autonomous_execution":false,"engine":{)")) << text;
    auto const identity = to_compact_json(to_generic(to_json(get_app_identity())));
    EXPECT_TRUE(text.ends_with(R"(,"identity":)" + identity + "}")) << text;
    EXPECT_TRUE(identity.starts_with(R"({"application_name":)")) << identity;
    EXPECT_EQ(result.value()["engine"]["autonomous_tool_execution_disabled"], true);
    EXPECT_EQ(result.value()["engine"]["dovoz_protection_active"], false);
}

TEST_F(AgentTools, list_installed_models_lists_the_two_catalogue_entries_agent_first)
{
    auto result = run("list_installed_models", nullptr);
    ASSERT_TRUE(result.is_ok()) << result.error().message;
    auto const& models = result.value()["models"];
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0]["model_id"], "vorsel-guard-agent-1.7b");
    EXPECT_EQ(models[1]["model_id"], "vorsel-guard-4b");
    EXPECT_EQ(models[0]["status"], "not_installed");
}

TEST_F(AgentTools, the_dispatcher_runs_the_command_and_keeps_the_keys_in_byte_order)
{
    Runtime runtime;
    NullEventSink events;
    auto const* spec = find_command("execute_approved_read_tool");
    ASSERT_NE(spec, nullptr);
    auto placeholders = placeholder_commands();
    EXPECT_EQ(std::find(placeholders.begin(), placeholders.end(), "execute_approved_read_tool"), placeholders.end());

    auto call = [&](char const* args) {
        return Dispatcher::run(*spec, state, events, runtime, CommandPayload { json(args) });
    };
    auto refused = call(R"({"toolName":"get_security_policy","arguments":null,"explicitUserClick":false})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(answer_text(refused), explicit_trigger_text);

    append_entries(1);
    auto chain = call(R"({"toolName":"verify_audit_chain","arguments":{},"explicitUserClick":true})");
    EXPECT_TRUE(chain.ok) << answer_text(chain);
    EXPECT_EQ(answer_text(chain), R"({"entries":1,"valid":true})");

    auto status = call(R"({"toolName":"get_application_status","arguments":null,"explicitUserClick":true})");
    EXPECT_TRUE(status.ok) << answer_text(status);
    EXPECT_TRUE(answer_text(status).starts_with(R"({"autonomous_execution":false,"engine":{)")) << answer_text(status);
}
