/*
 * Takes the engine commands through one session of the harness, with a fake server program and a
 * model file in a temporary HOME. The steps build on one another: the status starts empty, a load
 * fills the agent slot and starts a process, and the unload must clear the slot and end that same
 * process.
 */
#include "support/harness_process.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

class EngineCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        agent_model = home.path() / "agent.gguf";
        // A line of text is enough, as the fake server takes the place of the real one. The
        // unnamed stream closes at the end of this statement, so the file is written before the
        // harness starts.
        std::ofstream(agent_model) << "mode=healthy\n";
        harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH,
            { { "HOME", home.path().string() }, { "XDG_DATA_HOME", std::nullopt },
                { "VORSEL_LLAMA_SERVER_PATH", std::string(DOVOZ_FAKE_LLAMA_SERVER) },
                { "VORSEL_AGENT_GGUF_PATH", agent_model.string() }, { "VORSEL_DOVOZ_4B_GGUF_PATH", std::nullopt },
                { "VORSEL_DOVOZ_PROJECT_DIR", std::nullopt } } });
    }

    TempDir home;
    std::filesystem::path agent_model;
    std::unique_ptr<HarnessProcess> harness;
};

TEST_F(EngineCommands, report_load_unload_and_cancel_through_the_bridge)
{
    auto fresh = harness->invoke("get_engine_status");
    ASSERT_TRUE(fresh.ok) << fresh.error;
    EXPECT_EQ(fresh.value["llama_server_binary"], DOVOZ_FAKE_LLAMA_SERVER);
    EXPECT_TRUE(fresh.value["agent_slot"].is_null());
    EXPECT_TRUE(fresh.value["dovoz_slot"].is_null());
    EXPECT_EQ(fresh.value["dovoz_protection_active"], false);
    EXPECT_EQ(fresh.value["dovoz_degraded_reason"],
        "Doror 4B runtime unavailable: neither verified 4B GGUF, MLX adapter runtime, nor Ollama fallback is active.");
    EXPECT_EQ(fresh.value["autonomous_tool_execution_disabled"], true);

    // Slot ids are case-sensitive: "Agent" is refused, while "agent" loads below.
    auto unsupported = harness->invoke("load_engine_model", { { "slotId", "Agent" } });
    EXPECT_FALSE(unsupported.ok);
    EXPECT_EQ(unsupported.error, "Unsupported engine slot 'Agent'");

    auto loaded = harness->invoke("load_engine_model", { { "slotId", "agent" } });
    ASSERT_TRUE(loaded.ok) << loaded.error;
    auto const& slot = loaded.value["agent_slot"];
    ASSERT_TRUE(slot.is_object());
    EXPECT_EQ(slot["healthy"], true);
    EXPECT_EQ(slot["model_path"], agent_model.string());
    // Copied out now, because the status after the unload has a null slot and no pid to read.
    auto pid = slot["pid"].get<pid_t>();
    EXPECT_TRUE(process_running(pid));

    // An unknown request id is no error: the call succeeds and answers false.
    auto cancelled = harness->invoke("cancel_chat_generation", { { "requestId", "no-such-request" } });
    ASSERT_TRUE(cancelled.ok) << cancelled.error;
    EXPECT_EQ(cancelled.value, false);

    auto unloaded = harness->invoke("unload_engine_model", { { "slotId", "all" } });
    ASSERT_TRUE(unloaded.ok) << unloaded.error;
    EXPECT_TRUE(unloaded.value["agent_slot"].is_null());
    // Checks the process itself, since a null slot alone would not show that it has ended.
    EXPECT_TRUE(process_gone(pid));

    EXPECT_EQ(harness->close_stdin_and_wait(), 0);
}

} // namespace
