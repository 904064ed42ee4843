/*
 * Tests how the MLX guard sidecar is found, started, reused and replaced. The fixture builds a
 * project folder with the expected assets, using a fake Python script in place of the real server.
 * Each test passes that folder to discovery or to ensure_mlx_dovoz_slot with its own
 * EngineManager, then checks the slot info, the files the fake leaves behind or the fate of the
 * process. The adapter folder is also the control channel: a mode file inside it changes how the
 * fake behaves.
 */
#include "engine/llama_slot.h"
#include "engine/mlx_sidecar.h"
#include "support/loopback_get.h"
#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace dovoz;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> read_lines(std::filesystem::path const& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// Engines are locals of the tests, so they are destroyed before the fixture removes the temporary
// home that holds their scripts and logs.
class MlxSidecarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("HOME", home.path().string());
        project = home.path() / "guard-project";
        std::filesystem::create_directories(project / ".venv/bin");
        std::filesystem::create_directories(project / "scripts/serve");
        std::filesystem::create_directories(project / "models/base/qwen3.5-4b-mlx-4bit");
        std::filesystem::create_directories(project / "artifacts/dovoz-4b-mlx-adapter");
        // The virtual environment is just this link to the system interpreter, so the tests need
        // python3 at that path.
        std::filesystem::create_symlink("/usr/bin/python3", project / ".venv/bin/python");
        std::filesystem::copy_file(std::filesystem::path(DOVOZ_SOURCE_DIR) / "tests/fakes/fake_mlx_sidecar.py",
            project / "scripts/serve/infer.py");
        options.health = HealthWaitPolicy { .max_checks = 100, .pause = 50ms, .request_timeout = 800ms };
        options.mlx_supported = true;
    }

    std::filesystem::path adapter() const { return project / "artifacts/dovoz-4b-mlx-adapter"; }

    dovoz::testing::ScopedEnv env;
    dovoz::testing::TempDir home;
    std::filesystem::path project;
    dovoz::testing::CountingLoopbackGet http = dovoz::testing::make_loopback_get();
    EngineOptions options;
};

} // namespace

TEST_F(MlxSidecarTest, assets_are_found_only_when_all_four_have_their_kind)
{
    EXPECT_TRUE(discover_mlx_dovoz_assets(project, true));
    EXPECT_FALSE(discover_mlx_dovoz_assets(project, false)); // not Apple silicon
    EXPECT_FALSE(discover_mlx_dovoz_assets(std::nullopt, true));

    // Puts a plain file where the adapter folder was. The path still exists, so discovery has to
    // check the kind of each asset and not just its presence.
    std::filesystem::remove_all(adapter());
    std::ofstream(adapter()) << "a file, not a folder";
    EXPECT_FALSE(discover_mlx_dovoz_assets(project, true));
    EngineManager engine(options);
    // The options report MLX as supported, so the error here comes from the assets and not from
    // the platform.
    EXPECT_EQ(ensure_mlx_dovoz_slot(engine, http.get, project).error_text(),
        "Apple Silicon MLX Doror 4B assets not found on disk.");
}

TEST_F(MlxSidecarTest, starts_the_sidecar_with_its_command_line_and_reuses_it)
{
    EngineManager engine(options);
    auto info = ensure_mlx_dovoz_slot(engine, http.get, project);
    ASSERT_TRUE(info.is_ok()) << info.error_text();
    EXPECT_EQ(info.value().slot_id, "dovoz");
    EXPECT_EQ(info.value().model_name, "vorsel-guard-4b");
    // The slot's model path is the adapter folder; the base model appears only in the command line
    // below.
    EXPECT_EQ(info.value().model_path, adapter().string());
    EXPECT_EQ(info.value().backend, "mlx_sidecar");
    EXPECT_EQ(info.value().ctx_size, 4096u);
    EXPECT_TRUE(info.value().healthy);

    auto recorded = read_lines(adapter().parent_path() / "adapter.args");
    // Dropping the first entry leaves the arguments proper. The script path is checked separately
    // through mlx_sidecar_arguments, whose element 0 it is.
    recorded.erase(recorded.begin()); // the script as the interpreter saw it
    EXPECT_EQ(recorded,
        (std::vector<std::string> { "--model", (project / "models/base/qwen3.5-4b-mlx-4bit").string(), "--adapter",
            adapter().string(), "--serve", "--host", "127.0.0.1", "--port", std::to_string(info.value().port),
            "--timeout", "8.0", "--model-version", "vorsel-guard-4b-mlx" }));
    EXPECT_EQ(mlx_sidecar_arguments(*discover_mlx_dovoz_assets(project, true), 1).at(0),
        (project / "scripts/serve/infer.py").string());

    // The counter is read before the second call, so the start-up polling does not count. Reuse
    // costs exactly one request and returns an equal slot info, port included.
    int before = *http.requests;
    auto again = ensure_mlx_dovoz_slot(engine, http.get, project);
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(again.value(), info.value());
    EXPECT_EQ(*http.requests - before, 1);
}

TEST_F(MlxSidecarTest, a_sidecar_that_exits_at_once_quotes_its_log)
{
    // Written before the engine starts, since the fake exits during startup in this mode.
    std::ofstream(adapter() / "mode") << "exit\n";
    EngineManager engine(options);
    auto result = ensure_mlx_dovoz_slot(engine, http.get, project);
    // The message joins the exit status, 5, with the logged lines, separated by a bar. The log
    // file stays on disk, but the slot is left empty.
    EXPECT_EQ(result.error_text(), "Engine exited during startup with status exit status: 5 "
                                   "(loading adapter weights | mlx: Metal device not found)");
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".vorsel-dovoz/logs/dovoz-mlx.stderr.log"));
    EXPECT_EQ(engine.get_slot_info("dovoz"), std::nullopt);
}

TEST_F(MlxSidecarTest, guard_servers_replace_each_other_in_the_dovoz_slot)
{
    EngineManager engine(options);
    auto gguf = home.path() / "guard.gguf";
    std::ofstream(gguf) << "mode=healthy\n";
    // Uses the same slot id as the sidecar, which is what forces one server to make way for the
    // other.
    LlamaSlotRequest llama {
        .configured_server_path = std::string(DOVOZ_FAKE_LLAMA_SERVER),
        .slot_id = "dovoz",
        .model_name = "vorsel-guard-4b",
        .model_path = gguf,
        .ctx_size = 4096,
        .prefer_metal = false,
        .project_dir = std::nullopt,
    };
    auto llama_info = ensure_llama_slot(engine, http.get, llama);
    ASSERT_TRUE(llama_info.is_ok()) << llama_info.error_text();

    auto sidecar = ensure_mlx_dovoz_slot(engine, http.get, project);
    ASSERT_TRUE(sidecar.is_ok()) << sidecar.error_text();
    // The llama process must be gone by the time the sidecar is reported ready, so two guard
    // models are not left running together. The last check below proves the same in the other
    // direction.
    EXPECT_TRUE(dovoz::testing::process_gone(static_cast<pid_t>(*llama_info.value().pid)));

    // The same request is sent again; because the sidecar now holds the slot, this starts a new
    // llama server instead of reusing the first.
    auto back = ensure_llama_slot(engine, http.get, llama);
    ASSERT_TRUE(back.is_ok());
    EXPECT_EQ(back.value().backend, "llama.cpp (CPU fallback)");
    EXPECT_TRUE(dovoz::testing::process_gone(static_cast<pid_t>(*sidecar.value().pid)));
}
