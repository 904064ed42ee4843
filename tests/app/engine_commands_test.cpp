/*
 * Tests the commands that report, load, unload and cancel work of the local engine. Every test
 * gets its own home directory, cleaned environment, store and engine manager, and loading runs a
 * fake server as a real child process, so unloading can be checked by process id. Settings are
 * changed through the store and model paths through environment variables, and the commands pick
 * up both when they run. The Ollama check is passed in as a function, which by default fails the
 * test if it is called. A final test writes and reads back the status report itself.
 */
#include "app/app_state.h"
#include "app/engine_commands.h"
#include "platform/http_client.h"
#include "store/local_store.h"
#include "support/process_probe.h"
#include "support/record_round_trip.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace dovoz;
using namespace std::chrono_literals;

namespace {

class EngineCommandsTest : public ::testing::Test {
protected:
    // The home directory is redirected and the four path variables are cleared before the state is
    // made, so models or servers installed on the machine cannot change the results.
    void SetUp() override
    {
        env.set("HOME", home.path().string());
        for (char const* name : { "VORSEL_LLAMA_SERVER_PATH", "VORSEL_DOVOZ_4B_GGUF_PATH", "VORSEL_AGENT_GGUF_PATH",
                 "VORSEL_DOVOZ_PROJECT_DIR" })
            env.unset(name);
        state = make_state(false);
    }

    // Each call opens a store in a new directory, data1, data2 and so on, so a state that replaces
    // an earlier one starts without its saved settings.
    std::shared_ptr<AppState> make_state(bool mlx_supported)
    {
        EngineOptions options;
        // Bounds the wait for a server: 40 checks with pauses of 50 ms add up to about 2 seconds
        // of pausing, besides the time the requests take.
        options.health = HealthWaitPolicy { .max_checks = 40, .pause = 50ms, .request_timeout = 800ms };
        options.metal_supported = false;
        options.mlx_supported = mlx_supported;
        auto made = std::make_shared<AppState>();
        made->http_client
            = HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", std::nullopt }).release_value();
        made->store = LocalStore::open(home.path() / ("data" + std::to_string(++stores))).release_value();
        made->engine = std::make_shared<EngineManager>(options);
        return made;
    }

    // Reads the current settings, lets the caller alter them and saves the whole, so successive
    // calls add up instead of resetting each other. It returns void because a fatal assertion can
    // only be used in such a function.
    void change_settings(auto&& change)
    {
        auto settings = state->store->get_settings();
        change(settings);
        ASSERT_TRUE(state->store->save_settings(settings).is_ok());
    }

    // Writes one line of text instead of real weights; the tests that load it run the fake server.
    std::filesystem::path model(std::string const& name)
    {
        auto path = home.path() / name;
        std::ofstream(path) << "mode=healthy\n";
        return path;
    }

    // Changes the settings of the current state, so a test that replaces the state has to call
    // this afterwards.
    void use_fake_server()
    {
        change_settings([](AppSettings& s) { s.custom_llama_server_path = std::string(DOVOZ_FAKE_LLAMA_SERVER); });
    }

    // Declared before the environment and the state so that it is destroyed after them: the engine
    // and store are let go before their directory is removed.
    dovoz::testing::TempDir home;
    dovoz::testing::ScopedEnv env;
    std::shared_ptr<AppState> state;
    int stores { 0 };
    // Passed wherever Ollama is not the chosen backend, where the commands must not ask it. The
    // failure is recorded without stopping, so a value still has to be returned.
    OllamaGuardProbe no_probe = [](std::string const&) {
        ADD_FAILURE() << "Ollama probed without the Ollama backend";
        return true;
    };
};

TEST_F(EngineCommandsTest, fresh_report_has_no_slots_and_names_the_missing_runtime)
{
    auto report = get_engine_status(*state, no_probe);
    auto json = to_json(report);
    std::vector<std::string> keys;
    for (auto const& item : json.items())
        keys.push_back(item.key());
    // The keys are compared as a list, so their order in the JSON is fixed along with their names.
    EXPECT_EQ(keys,
        (std::vector<std::string> { "llama_server_binary", "llama_server_available", "metal_preferred", "agent_slot",
            "dovoz_slot", "mlx_dovoz_available", "dovoz_protection_active", "dovoz_degraded_reason",
            "autonomous_tool_execution_disabled" }));
    // An empty slot is written as null and not left out, as the key list above also requires.
    EXPECT_TRUE(json["agent_slot"].is_null());
    EXPECT_TRUE(json["dovoz_slot"].is_null());
    EXPECT_FALSE(report.dovoz_protection_active);
    EXPECT_FALSE(report.mlx_dovoz_available);
    EXPECT_EQ(report.dovoz_degraded_reason, std::string(dovoz_unavailable_reason));
    EXPECT_TRUE(report.metal_preferred);
    EXPECT_TRUE(report.autonomous_tool_execution_disabled);

    // The same state is used again, so the new server path must be read on each report rather than
    // once at the start.
    use_fake_server();
    report = get_engine_status(*state, no_probe);
    EXPECT_EQ(report.llama_server_binary, std::string(DOVOZ_FAKE_LLAMA_SERVER));
    EXPECT_TRUE(report.llama_server_available);
}

TEST_F(EngineCommandsTest, mlx_assets_give_the_standby_reason)
{
    auto project = home.path() / "project";
    for (auto dir :
        { ".venv/bin", "scripts/serve", "models/base/qwen3.5-4b-mlx-4bit", "artifacts/dovoz-4b-mlx-adapter" })
        std::filesystem::create_directories(project / dir);
    // Empty files are enough, since the report only needs the assets to be present. The
    // directories before them have to exist, or the streams would create nothing.
    std::ofstream(project / ".venv/bin/python") << "";
    std::ofstream(project / "scripts/serve/infer.py") << "";
    env.set("VORSEL_DOVOZ_PROJECT_DIR", project.string());
    // MLX support is set in the engine options when a state is made, so the one from SetUp, made
    // without it, has to be replaced.
    state = make_state(true);

    auto report = get_engine_status(*state, no_probe);
    EXPECT_TRUE(report.mlx_dovoz_available);
    EXPECT_FALSE(report.dovoz_protection_active);
    EXPECT_EQ(report.dovoz_degraded_reason, std::string(mlx_standby_reason));
}

TEST_F(EngineCommandsTest, ollama_backend_with_the_guard_installed_is_protected_without_a_server)
{
    change_settings([](AppSettings& s) {
        s.inference_backend = "ollama_optional";
        s.ollama_endpoint = "http://127.0.0.1:9";
    });
    std::vector<std::string> probed;
    // The probe answers from the loop variable, so no server needs to listen at the endpoint. The
    // second report has to follow the changed answer, which shows that the first one was not kept.
    for (bool installed : { true, false }) {
        auto report = get_engine_status(*state, [&](std::string const& endpoint) {
            probed.push_back(endpoint);
            return installed;
        });
        EXPECT_EQ(report.dovoz_protection_active, installed);
        EXPECT_EQ(report.dovoz_degraded_reason.has_value(), !installed);
        EXPECT_FALSE(report.dovoz_slot);
    }
    // Two reports give two entries: the probe is called once per report, with the endpoint from
    // the settings.
    EXPECT_EQ(probed, (std::vector<std::string> { "http://127.0.0.1:9", "http://127.0.0.1:9" }));
}

TEST_F(EngineCommandsTest, load_refuses_unknown_slots_and_missing_models)
{
    struct Case {
        std::string slot;
        std::string error;
    };
    // Slot names are matched exactly, so a capital letter or a leading space is already refused.
    // The last two names are valid and get as far as the search for a model, which finds none in
    // the empty home.
    for (auto const& c : { Case { "Agent", "Unsupported engine slot 'Agent'" },
             Case { " dovoz", "Unsupported engine slot ' dovoz'" },
             Case { "agent", "Agent 1.7B GGUF not installed locally." },
             Case { "dovoz", "Apple Silicon MLX Doror 4B assets not found on disk." } }) {
        SCOPED_TRACE(c.slot);
        auto loaded = load_engine_model(*state, c.slot, no_probe);
        ASSERT_FALSE(loaded.is_ok());
        EXPECT_EQ(loaded.error_text(), c.error);
    }
}

TEST_F(EngineCommandsTest, loads_both_slots_and_unload_all_leaves_no_child)
{
    use_fake_server();
    // The context length is expected on the agent slot only; the guard slot is checked below for
    // 4096 although the setting says 8192.
    change_settings([](AppSettings& s) {
        s.context_length = 8192;
        s.active_security_model = "vorsel-guard-4b";
    });
    env.set("VORSEL_AGENT_GGUF_PATH", model("agent.gguf").string());
    env.set("VORSEL_DOVOZ_4B_GGUF_PATH", model("guard.gguf").string());

    auto agent = load_engine_model(*state, "agent", no_probe);
    ASSERT_TRUE(agent.is_ok()) << agent.error_text();
    ASSERT_TRUE(agent.value().agent_slot);
    EXPECT_EQ(agent.value().agent_slot->ctx_size, 8192u);
    EXPECT_EQ(agent.value().agent_slot->model_name, "vorsel-guard-agent-1.7b");
    // A running agent model alone does not count as protection; that takes the guard, loaded next.
    EXPECT_FALSE(agent.value().dovoz_protection_active);

    auto guard = load_engine_model(*state, "dovoz", no_probe);
    ASSERT_TRUE(guard.is_ok()) << guard.error_text();
    ASSERT_TRUE(guard.value().dovoz_slot);
    EXPECT_EQ(guard.value().dovoz_slot->ctx_size, 4096u);
    EXPECT_EQ(guard.value().dovoz_slot->model_name, "vorsel-guard-4b");
    EXPECT_TRUE(guard.value().dovoz_protection_active);
    EXPECT_EQ(guard.value().dovoz_degraded_reason, std::nullopt);
    // Without low memory mode, loading the second slot leaves the first one running.
    ASSERT_TRUE(guard.value().agent_slot);

    // Unlike loading, unloading an unknown slot is no error: it succeeds and leaves both servers
    // alone.
    auto nothing = unload_engine_model(*state, "nothing", no_probe);
    ASSERT_TRUE(nothing.is_ok());
    EXPECT_TRUE(nothing.value().agent_slot && nothing.value().dovoz_slot);

    // Taken from the earlier report, because the one after unloading has no slots left to read
    // them from.
    auto pids = { static_cast<pid_t>(*guard.value().agent_slot->pid),
        static_cast<pid_t>(*guard.value().dovoz_slot->pid) };
    auto all = unload_engine_model(*state, "all", no_probe);
    ASSERT_TRUE(all.is_ok());
    EXPECT_FALSE(all.value().agent_slot);
    EXPECT_FALSE(all.value().dovoz_slot);
    for (auto pid : pids)
        EXPECT_TRUE(dovoz::testing::process_gone(pid)) << pid;

    // Unloading with nothing left running succeeds as well, so it can be repeated.
    EXPECT_TRUE(unload_engine_model(*state, "all", no_probe).is_ok());
}

TEST_F(EngineCommandsTest, low_memory_mode_stops_the_other_slot_even_when_the_load_fails)
{
    use_fake_server();
    change_settings([](AppSettings& s) { s.low_memory_mode = true; });
    env.set("VORSEL_DOVOZ_4B_GGUF_PATH", model("guard.gguf").string());

    auto guard = load_engine_model(*state, "dovoz", no_probe);
    ASSERT_TRUE(guard.is_ok()) << guard.error_text();
    // Kept aside now, since the next load is expected to end this process.
    auto guard_pid = static_cast<pid_t>(*guard.value().dovoz_slot->pid);

    // No agent model: the load fails after the guard server was stopped.
    auto agent = load_engine_model(*state, "agent", no_probe);
    ASSERT_FALSE(agent.is_ok());
    EXPECT_TRUE(dovoz::testing::process_gone(guard_pid));
    // The engine must forget the stopped slot too, so after the failed load neither model is
    // running.
    EXPECT_FALSE(state->engine->get_slot_info("dovoz"));

    env.set("VORSEL_AGENT_GGUF_PATH", model("agent.gguf").string());
    auto loaded = load_engine_model(*state, "agent", no_probe);
    ASSERT_TRUE(loaded.is_ok()) << loaded.error_text();
    auto agent_pid = static_cast<pid_t>(*loaded.value().agent_slot->pid);
    // Runs the switch the other way round, so the rule is seen to hold for both slots.
    ASSERT_TRUE(load_engine_model(*state, "dovoz", no_probe).is_ok());
    EXPECT_TRUE(dovoz::testing::process_gone(agent_pid));
}

TEST_F(EngineCommandsTest, broken_map_lock_reports_null_slots_and_fails_unload)
{
    // With the lock broken, a status report still answers and shows its slots as empty, while
    // unloading has to fail, as it could not tell whether anything was stopped.
    state->engine->poison_process_map_for_testing();
    auto report = get_engine_status(*state, no_probe);
    EXPECT_FALSE(report.agent_slot);
    EXPECT_FALSE(report.dovoz_slot);
    auto unloaded = unload_engine_model(*state, "agent", no_probe);
    ASSERT_FALSE(unloaded.is_ok());
    EXPECT_EQ(unloaded.error_text(), "engine lock poisoned");
}

TEST_F(EngineCommandsTest, cancel_answers_whether_a_generation_was_registered)
{
    auto flag = state->engine->register_cancellation("req-1");
    // Ids are matched exactly, with case, and a miss must leave the registered flag untouched.
    EXPECT_FALSE(cancel_chat_generation(*state->engine, "req-2"));
    EXPECT_FALSE(cancel_chat_generation(*state->engine, "REQ-1"));
    EXPECT_FALSE(flag->load());
    // Cancelling sets the shared flag that registration returned, which is how a generation
    // holding it can learn of the request. Once cleared, the same id counts as unknown.
    EXPECT_TRUE(cancel_chat_generation(*state->engine, "req-1"));
    EXPECT_TRUE(flag->load());
    state->engine->clear_cancellation("req-1");
    EXPECT_FALSE(cancel_chat_generation(*state->engine, "req-1"));
}

} // namespace

TEST(EngineStatusReportJson, reports_read_back_as_they_were_written)
{
    // Fills the optional parts with values. The time in milliseconds exceeds 32 bits, so it only
    // survives if it is carried in a wider type.
    LoadedSlotInfo slot { "agent", "vorsel-guard-agent-1.7b", "/models/agent.gguf", "llama.cpp (Metal)", 40123, 4242u,
        8192, true, 1'700'000'000'123, "last start failed" };
    EngineStatusReport full { "/usr/lib/vorsel-dovoz/llama-server", true, true, slot, slot, true, true,
        std::string(mlx_standby_reason), false };
    // The default report runs the same check with its fields left unset, so missing slots and a
    // missing reason must read back as missing.
    for (auto const& report : { full, EngineStatusReport {} }) {
        dovoz::testing::expect_round_trip(report);
    }
}
