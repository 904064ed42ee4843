/*
 * Exercises the engine manager with real child processes rather than mocks. Each model file is a
 * script that tells a fake llama server how to behave, and the server records its arguments,
 * environment, working folder and process id in files named after the model path. Tests start a
 * slot through ensure_llama_slot, then compare the returned slot information with those records
 * and with the state of the process. The remaining tests cover finding the server binary, quoting
 * its log, cancellation flags and the JSON form of a slot.
 */
#include "engine/engine_manager.h"
#include "engine/llama_slot.h"
#include "support/loopback_get.h"
#include "support/process_probe.h"
#include "support/record_round_trip.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace dovoz;
using dovoz::testing::read_text;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A file that does not exist yet gives an empty list rather than an error. The test that polls for
// a server's first start relies on this.
std::vector<std::string> read_lines(std::filesystem::path const& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// The mask drops the file type bits and keeps the permissions. If stat fails, the zeroed struct
// gives 0, which matches none of the expected modes.
mode_t mode_of(std::filesystem::path const& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Forty checks with 50 ms pauses keep the timeout test to a few seconds while leaving room for the
// slow-loading scripts, the longest of which takes 500 ms.
EngineOptions fast_options()
{
    EngineOptions options;
    options.health = HealthWaitPolicy { .max_checks = 40, .pause = 50ms, .request_timeout = 800ms };
    options.metal_supported = false;
    options.mlx_supported = false;
    return options;
}

// The engine is declared last and so destroyed first, which stops its servers while the home
// folder they write into still exists. It is also constructed before SetUp sets HOME, so the log
// folder has to be worked out when a server starts, not when the manager is built.
class EngineManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("HOME", home.path().string());
        env.unset("VORSEL_LLAMA_SERVER_PATH");
        // A marker that must not reach a child process. The environment test would see it in the
        // server's record.
        env.set("VORSEL_FIREBASE_API_KEY", "not-for-servers");
    }

    // Calling this again with the same name replaces the script, but the records an earlier server
    // left beside it remain.
    std::filesystem::path model(std::string const& name, std::string const& config = "mode=healthy\n")
    {
        auto path = home.path() / name;
        std::ofstream(path) << config;
        return path;
    }

    // Metal is preferred in each request, although fast_options declares it unsupported, so a
    // plain start also shows that the preference alone does not bring a GPU attempt.
    LlamaSlotRequest request(std::string slot, std::filesystem::path const& model_path, std::uint32_t ctx = 4096)
    {
        return LlamaSlotRequest {
            .configured_server_path = std::string(DOVOZ_FAKE_LLAMA_SERVER),
            .slot_id = std::move(slot),
            .model_name = "vorsel-guard-agent-1.7b",
            .model_path = model_path,
            .ctx_size = ctx,
            .prefer_metal = true,
            .project_dir = std::nullopt,
        };
    }

    // The fake server adds one line per start, holding its process id. The number of lines
    // therefore counts starts, and a line identifies a server even when the call returned an
    // error.
    std::vector<std::string> starts(std::filesystem::path const& model_path)
    {
        return read_lines(model_path.string() + ".starts");
    }

    std::filesystem::path log_dir() const { return home.path() / ".vorsel-dovoz" / "logs"; }

    dovoz::testing::ScopedEnv env;
    dovoz::testing::TempDir home;
    dovoz::testing::CountingLoopbackGet http = dovoz::testing::make_loopback_get();
    EngineManager engine { fast_options() };
};

} // namespace

TEST_F(EngineManagerTest, starts_the_server_with_the_exact_command_line_and_reports_the_slot)
{
    struct Case {
        std::uint32_t requested;
        char const* passed;
    };
    // The length passed to the server is held between 1024 and 16384: 32768 is lowered, 512 is
    // raised and 4096 goes through unchanged.
    for (auto const& c : { Case { 4096, "4096" }, Case { 32768, "16384" }, Case { 512, "1024" } }) {
        SCOPED_TRACE(c.requested);
        auto path = model("agent-" + std::to_string(c.requested) + ".gguf");
        auto info = ensure_llama_slot(engine, http.get, request("agent", path, c.requested));
        ASSERT_TRUE(info.is_ok()) << info.error_text();

        // Comparing the full list catches an added, missing or reordered argument. The port is
        // taken from the result because it differs between runs.
        EXPECT_EQ(read_lines(path.string() + ".args"),
            (std::vector<std::string> { "-m", path.string(), "-ngl", "0", "-c", c.passed, "--host", "127.0.0.1",
                "--port", std::to_string(info.value().port), "--no-webui", "--parallel", "1" }));
        EXPECT_EQ(info.value().slot_id, "agent");
        EXPECT_EQ(info.value().model_name, "vorsel-guard-agent-1.7b");
        EXPECT_EQ(info.value().model_path, path.string());
        EXPECT_EQ(info.value().backend, "llama.cpp (CPU fallback)");
        // The slot keeps the length that was asked for, not the clamped one. A later request is
        // compared with this value to decide whether the server can be reused.
        EXPECT_EQ(info.value().ctx_size, c.requested);
        EXPECT_TRUE(info.value().healthy);
        EXPECT_EQ(info.value().last_error, std::nullopt);
        EXPECT_EQ(info.value().pid, static_cast<std::uint32_t>(std::stoi(starts(path).at(0))));
        // A time given in seconds, around 1.7 billion, would fall far below this bound.
        EXPECT_GT(info.value().started_at_ms, 1'600'000'000'000);
        EXPECT_EQ(engine.get_slot_info("agent"), info.value());
    }

    // The slot now holds the server from the last case. Its last_error is empty, yet the key must
    // still be written, and the keys must come in this order.
    auto json = to_json(*engine.get_slot_info("agent"));
    std::vector<std::string> keys;
    for (auto const& item : json.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "slot_id", "model_name", "model_path", "backend", "port", "pid",
                        "ctx_size", "healthy", "started_at_ms", "last_error" }));
}

TEST_F(EngineManagerTest, server_environment_sets_the_library_folder_and_drops_our_settings)
{
    auto path = model("agent.gguf");
    ASSERT_TRUE(ensure_llama_slot(engine, http.get, request("agent", path)).is_ok());
    auto folder = std::filesystem::path(DOVOZ_FAKE_LLAMA_SERVER).parent_path().string();
    auto recorded = read_lines(path.string() + ".env");
    // The match allows any order but no extra entries, so the API key set in SetUp would fail it
    // if the server recorded it.
    EXPECT_THAT(recorded, ::testing::UnorderedElementsAre("LD_LIBRARY_PATH=" + folder, "DYLD_LIBRARY_PATH=" + folder));
    // It runs in its own folder, whatever ours is: it would load a CPU
    // backend library found in its working directory.
    EXPECT_EQ(read_lines(path.string() + ".cwd"), std::vector<std::string> { folder });
}

// Relative server and model paths are taken against the application's
// folder, and made absolute before the server starts in its own.
TEST_F(EngineManagerTest, relative_server_and_model_paths_are_made_absolute_before_the_start)
{
    auto path = model("agent.gguf");
    // The working folder belongs to the whole process. It is restored before the first assertion,
    // so a failure here cannot leave later tests running in the wrong folder.
    auto ours = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
    // Works on the text of the paths alone: from /tmp/x, a server at /b/s becomes ../../b/s.
    auto server = std::filesystem::path(DOVOZ_FAKE_LLAMA_SERVER).lexically_relative(home.path());
    auto relative = request("agent", "agent.gguf");
    relative.configured_server_path = server.string();
    auto info = ensure_llama_slot(engine, http.get, relative);
    std::filesystem::current_path(ours);
    ASSERT_TRUE(info.is_ok()) << info.error_text();
    EXPECT_EQ(info.value().model_path, path.string());
    auto folder = std::filesystem::path(DOVOZ_FAKE_LLAMA_SERVER).parent_path().string();
    EXPECT_EQ(read_lines(path.string() + ".cwd"), std::vector<std::string> { folder });
    auto args = read_lines(path.string() + ".args");
    // Looks the flag up by name and checks that a value follows it, so the dereference below
    // cannot run past the end.
    auto model_flag = std::find(args.begin(), args.end(), "-m");
    ASSERT_NE(model_flag, args.end());
    ASSERT_NE(std::next(model_flag), args.end());
    EXPECT_EQ(*std::next(model_flag), path.string());
}

TEST_F(EngineManagerTest, reuses_a_healthy_server_and_restarts_for_another_context_length)
{
    auto path = model("agent.gguf");
    auto first = ensure_llama_slot(engine, http.get, request("agent", path, 32768)).release_value();
    // The first start made its own health requests, so only the difference from here on belongs to
    // the reuse.
    int before = *http.requests;
    auto again = ensure_llama_slot(engine, http.get, request("agent", path, 32768));
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(again.value(), first);
    EXPECT_EQ(*http.requests - before, 1); // One reuse check, nothing started.
    EXPECT_EQ(starts(path).size(), 1u);

    // Same clamped value, different request: the server is replaced.
    auto changed = ensure_llama_slot(engine, http.get, request("agent", path, 16384));
    ASSERT_TRUE(changed.is_ok());
    EXPECT_NE(changed.value().pid, first.pid);
    // The old server must be gone by the time the call returns, not merely be replaced in the
    // slot.
    EXPECT_TRUE(dovoz::testing::process_gone(static_cast<pid_t>(*first.pid)));
    EXPECT_EQ(starts(path).size(), 2u);
}

TEST_F(EngineManagerTest, concurrent_loads_of_one_slot_start_one_server)
{
    // Loading takes 300 ms, long enough for the other callers to arrive while the first start is
    // still under way.
    auto path = model("agent.gguf", "mode=slow\nload_ms=300\n");
    // The vector gets its full size up front, so the references the threads hold stay valid, and
    // each thread writes to an element of its own.
    std::vector<Result<LoadedSlotInfo>> results(4, Error("not run"));
    std::vector<std::thread> callers;
    for (auto& result : results)
        callers.emplace_back([&] { result = ensure_llama_slot(engine, http.get, request("agent", path)); });
    for (auto& caller : callers)
        caller.join();
    for (auto const& result : results) {
        ASSERT_TRUE(result.is_ok()) << result.error_text();
        EXPECT_EQ(result.value(), results[0].value());
    }
    EXPECT_EQ(starts(path).size(), 1u);
}

TEST_F(EngineManagerTest, slots_start_in_parallel_and_unload_all_leaves_no_child)
{
    auto agent_model = model("agent.gguf", "mode=slow\nload_ms=400\n");
    auto guard_model = model("guard.gguf", "mode=slow\nload_ms=400\n");
    Result<LoadedSlotInfo> agent(Error("not run"));
    Result<LoadedSlotInfo> guard(Error("not run"));
    auto started = std::chrono::steady_clock::now();
    std::thread a([&] { agent = ensure_llama_slot(engine, http.get, request("agent", agent_model)); });
    std::thread g([&] { guard = ensure_llama_slot(engine, http.get, request("dovoz", guard_model)); });
    a.join();
    g.join();
    ASSERT_TRUE(agent.is_ok() && guard.is_ok());
    // Two loads of 400 ms need at least 800 ms one after the other, so staying under 780 ms proves
    // that they overlapped.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 780ms); // not one after the other

    engine.unload_all();
    // The process ids come from the earlier results, since the slots no longer exist after
    // unload_all.
    EXPECT_TRUE(dovoz::testing::process_gone(static_cast<pid_t>(*agent.value().pid)));
    EXPECT_TRUE(dovoz::testing::process_gone(static_cast<pid_t>(*guard.value().pid)));
    EXPECT_EQ(engine.get_slot_info("agent"), std::nullopt);
    EXPECT_EQ(engine.get_slot_info("dovoz"), std::nullopt);
}

TEST_F(EngineManagerTest, a_crashed_server_is_reported_and_replaced_on_the_next_request)
{
    auto path = model("guard.gguf");
    auto first = ensure_llama_slot(engine, http.get, request("dovoz", path)).release_value();
    ASSERT_EQ(::kill(static_cast<pid_t>(*first.pid), SIGKILL), 0);
    std::optional<LoadedSlotInfo> seen;
    // The death shows up some time after the signal, so the slot is polled for about a second at
    // most, until it reads unhealthy.
    for (int attempt = 0; attempt < 100 && (!seen || seen->healthy); ++attempt) {
        std::this_thread::sleep_for(10ms);
        seen = engine.get_slot_info("dovoz");
    }
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->healthy);
    // A crashed server stays visible in its slot with the reason, and the next request for that
    // slot replaces it.
    EXPECT_EQ(seen->last_error, "Process exited cleanly/unexpectedly (signal: 9 (SIGKILL))");

    auto second = ensure_llama_slot(engine, http.get, request("dovoz", path));
    ASSERT_TRUE(second.is_ok()) << second.error_text();
    EXPECT_TRUE(second.value().healthy);
    EXPECT_NE(second.value().pid, first.pid);
}

TEST_F(EngineManagerTest, a_server_that_exits_while_starting_names_its_status_and_log_tail)
{
    std::string config = "mode=exit\n";
    for (int line = 1; line <= 8; ++line)
        config += "stderr=line " + std::to_string(line) + "\n";
    auto path = model("agent.gguf", config);
    auto result = ensure_llama_slot(engine, http.get, request("agent", path));
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(),
        "llama.cpp (CPU fallback) failed: Engine exited during startup with status exit status: 3 "
        "(line 3 | line 4 | line 5 | line 6 | line 7 | line 8)");
    // A failed start leaves nothing in the slot, unlike a server that crashes after it became
    // healthy.
    EXPECT_EQ(engine.get_slot_info("agent"), std::nullopt);

    auto log = log_dir() / "agent.stderr.log";
    EXPECT_THAT(read_text(log), HasSubstr("line 8"));
    // The log file and its folder are open to their owner alone.
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_EQ(mode_of(log_dir()), 0700u);

    // This start uses the same slot and so the same log file. An error without a tail shows that
    // the log is emptied at each start and the earlier lines are not quoted again.
    auto silent = model("silent.gguf", "mode=exit\n");
    EXPECT_EQ(ensure_llama_slot(engine, http.get, request("agent", silent)).error_text(),
        "llama.cpp (CPU fallback) failed: Engine exited during startup with status exit status: 3");
}

TEST_F(EngineManagerTest, a_server_killed_by_a_signal_at_start_names_the_signal_without_waiting_out_the_deadline)
{
    // A build for a newer processor dies of SIGILL before it listens.
    auto path = model("agent.gguf", "mode=sigill\nstderr=main: loading model\n");
    auto result = ensure_llama_slot(engine, http.get, request("agent", path));
    EXPECT_EQ(result.error_text(),
        "llama.cpp (CPU fallback) failed: Engine exited during startup with status signal: 4 (SIGILL) "
        "(main: loading model)");
    // Waiting out the deadline would make every one of its checks.
    EXPECT_LT(http.requests->load(), static_cast<int>(fast_options().health.max_checks));
    EXPECT_EQ(engine.get_slot_info("agent"), std::nullopt);
}

TEST_F(EngineManagerTest, a_server_that_never_becomes_healthy_times_out_and_is_killed)
{
    auto path = model("agent.gguf", "mode=never\nstderr=still loading\n");
    auto result = ensure_llama_slot(engine, http.get, request("agent", path));
    EXPECT_EQ(result.error_text(),
        "llama.cpp (CPU fallback) failed: Timed out waiting for built-in inference server /health (still loading)");
    // The call returned an error and no slot information, so the process id is read from the
    // server's own record.
    EXPECT_TRUE(dovoz::testing::process_gone(std::stoi(starts(path).at(0))));
    EXPECT_EQ(engine.get_slot_info("agent"), std::nullopt);
}

TEST_F(EngineManagerTest, metal_attempt_falls_back_to_cpu_only_where_metal_exists)
{
    auto options = fast_options();
    options.metal_supported = true;
    EngineManager apple(options);
    // This script refuses to run on a GPU, so the Metal attempt fails and the CPU attempt that
    // follows succeeds.
    auto path = model("agent.gguf", "mode=refuse_gpu\n");
    auto info = ensure_llama_slot(apple, http.get, request("agent", path));
    ASSERT_TRUE(info.is_ok()) << info.error_text();
    EXPECT_EQ(info.value().backend, "llama.cpp (CPU fallback)");
    EXPECT_EQ(starts(path).size(), 2u);
    // The CPU attempt starts the log afresh, so the message of the failed Metal attempt must not
    // remain in it.
    EXPECT_THAT(read_text(log_dir() / "agent.stderr.log"), ::testing::Not(HasSubstr("no GPU device")));

    // Here there is no Metal: one attempt, on the CPU, even when Metal is preferred.
    auto linux_model = model("linux.gguf", "mode=refuse_gpu\n");
    ASSERT_TRUE(ensure_llama_slot(engine, http.get, request("agent", linux_model)).is_ok());
    EXPECT_EQ(starts(linux_model).size(), 1u);
    // Index 3 is the value after -ngl, with the model flag and its path before it. Zero keeps all
    // layers on the CPU.
    EXPECT_EQ(read_lines(linux_model.string() + ".args").at(3), "0");
    EXPECT_EQ(start_attempts(true, false).size(), 1u);
    EXPECT_EQ(start_attempts(false, true).at(0).label, "llama.cpp (CPU fallback)");
}

TEST_F(EngineManagerTest, start_failures_have_their_texts)
{
    auto missing = home.path() / "absent.gguf";
    EXPECT_EQ(ensure_llama_slot(engine, http.get, request("agent", missing)).error_text(),
        "Model GGUF not found on disk: " + missing.string());

    auto path = model("agent.gguf");
    auto no_binary = request("agent", path);
    no_binary.configured_server_path = (home.path() / "no-server").string();
    // Keeps a llama-server installed on this machine from being found once the configured one
    // turns out to be missing.
    env.set("PATH", home.path().string());
    EXPECT_EQ(ensure_llama_slot(engine, http.get, no_binary).error_text(), "Built-in llama-server binary not found.");

    // Created after the missing-binary check, because the PATH now points at this same folder and
    // the file carries the name being searched for.
    auto not_executable = home.path() / "llama-server";
    std::ofstream(not_executable) << "not a program";
    // The white space around the path must be trimmed for the file to be found. Discovery accepts
    // it without an execute permission, so the failure comes from the spawn.
    no_binary.configured_server_path = "  " + not_executable.string() + "\n";
    EXPECT_EQ(ensure_llama_slot(engine, http.get, no_binary).error_text(),
        "Failed spawning llama-server: Permission denied");
}

TEST_F(EngineManagerTest, discovery_order_prefers_the_setting_then_the_variable_then_the_bundle_then_the_project)
{
    auto setting = home.path() / "from-setting";
    auto variable = home.path() / "from-variable";
    auto resources = home.path() / "usr/lib/vorsel-guard-desktop";
    auto bundled = resources / "bin/llama-server";
    auto project = home.path() / "project";
    auto developer = project / "agent-1.7b/vendor/llama.cpp/build/bin/llama-server";
    std::filesystem::create_directories(developer.parent_path());
    std::filesystem::create_directories(bundled.parent_path());
    // All four candidates exist at first, so each result below shows which one ranks higher. They
    // are plain files without execute permission, which discovery does not mind.
    for (auto const& file : { setting, variable, bundled, developer })
        std::ofstream(file) << "x";
    env.set("PATH", home.path().string());

    // The spaces show that the variable is trimmed like the setting. It stays set for three calls:
    // a good setting beats it, while a blank setting and one naming a missing file fall through to
    // it.
    env.set("VORSEL_LLAMA_SERVER_PATH", " " + variable.string() + " ");
    EXPECT_EQ(discover_llama_server_binary(setting.string(), project, resources), setting);
    EXPECT_EQ(discover_llama_server_binary("   ", project, resources), variable);
    EXPECT_EQ(discover_llama_server_binary((home.path() / "gone").string(), project, resources), variable);
    // With the variable gone, the bundled server comes next, ahead of the one built in the
    // project.
    env.unset("VORSEL_LLAMA_SERVER_PATH");
    EXPECT_EQ(discover_llama_server_binary(std::nullopt, project, resources), bundled);
    // A resources folder without the server, or a folder in its place, falls through.
    EXPECT_EQ(discover_llama_server_binary(std::nullopt, project, home.path() / "elsewhere"), developer);
    std::filesystem::remove(bundled);
    std::filesystem::create_directory(bundled);
    EXPECT_EQ(discover_llama_server_binary(std::nullopt, project, resources), developer);
    // This test program's own resources folder holds no server.
    EXPECT_EQ(discover_llama_server_binary(std::nullopt, project), developer);
    // The home folder on the PATH holds no llama-server directly, so with no project either there
    // is nothing left to find.
    EXPECT_EQ(discover_llama_server_binary(std::nullopt, std::nullopt), std::nullopt);

    // Last comes the first server on the PATH, looked up without running a
    // program: a `which` placed first on the PATH is never started.
    auto on_path = home.path() / "bin" / "llama-server";
    auto which = home.path() / "bin" / "which";
    auto ran = home.path() / "which-ran";
    std::filesystem::create_directories(on_path.parent_path());
    std::ofstream(on_path) << "#!/bin/sh\n";
    // If this script were run it would leave the marker file and print the path of another
    // existing file, so both checks below would notice.
    std::ofstream(which) << "#!/bin/sh\ntouch '" << ran.string() << "'\necho " << setting.string() << "\n";
    for (auto const& file : { on_path, which })
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    // The system folders stay on the PATH so that the script's touch would work if it were
    // started. Without them a missing marker would prove nothing.
    env.set("PATH", on_path.parent_path().string() + ":/usr/bin:/bin");
    EXPECT_EQ(discover_llama_server_binary(std::nullopt, std::nullopt), on_path);
    EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST_F(EngineManagerTest, a_start_that_cannot_be_recorded_kills_its_server)
{
    // The 500 ms load leaves a gap between the launch of the process and its entry in the map, and
    // the map is broken inside that gap.
    auto path = model("agent.gguf", "mode=slow\nload_ms=500\n");
    Result<LoadedSlotInfo> result(Error("not run"));
    std::thread starter([&] { result = ensure_llama_slot(engine, http.get, request("agent", path)); });
    // Waits for the server's own record, which proves that the process exists before the map is
    // poisoned.
    while (starts(path).empty())
        std::this_thread::sleep_for(10ms);
    engine.poison_process_map_for_testing();
    starter.join();
    EXPECT_EQ(result.error_text(), "engine lock poisoned");
    // A server that cannot be entered in the map could not be stopped later, so the failed start
    // has to end it.
    EXPECT_TRUE(dovoz::testing::process_gone(std::stoi(starts(path).at(0))));

    // A broken map reads as empty and blocks further starts.
    EXPECT_EQ(engine.get_slot_info("agent"), std::nullopt);
    EXPECT_EQ(engine.unload_slot("agent").error_text(), "engine lock poisoned");
    EXPECT_EQ(ensure_llama_slot(engine, http.get, request("agent", path)).error_text(), "engine lock poisoned");
    // Has no result to check: it must simply return on a broken map, as the destructor also has to
    // cope with one afterwards.
    engine.unload_all();
}

// Unloading asks for an end state, so a slot that holds nothing already satisfies it and is not an
// error.
TEST_F(EngineManagerTest, unloading_an_empty_or_unknown_slot_succeeds)
{
    EXPECT_TRUE(engine.unload_slot("agent").is_ok());
    EXPECT_TRUE(engine.unload_slot("nothing").is_ok());
    engine.unload_all();
}

TEST_F(EngineManagerTest, the_manager_stops_its_servers_when_torn_down)
{
    pid_t pid;
    {
        // A manager of its own, because the one in the fixture lives until after the test body and
        // its teardown could not be observed here.
        EngineManager scoped(fast_options());
        auto info = ensure_llama_slot(scoped, http.get, request("agent", model("agent.gguf")));
        ASSERT_TRUE(info.is_ok());
        // Copied out of the block, since the process must be looked up after the manager is gone.
        pid = static_cast<pid_t>(*info.value().pid);
        EXPECT_TRUE(dovoz::testing::process_running(pid));
    }
    EXPECT_TRUE(dovoz::testing::process_gone(pid));
}

TEST(LogTailTest, quotes_up_to_six_lines_without_carriage_returns)
{
    dovoz::testing::TempDir dir;
    struct Case {
        char const* content;
        char const* tail;
    };
    // Seven lines lose the first one, a blank line between others counts as a line, and a missing
    // final line break does no harm. A log with bytes that are not valid UTF-8 gives no tail at
    // all.
    Case const cases[] {
        { "", "" },
        { "\n", "" },
        { "one\r\ntwo\n", " (one | two)" },
        { "1\n2\n3\n4\n5\n6\n7\n", " (2 | 3 | 4 | 5 | 6 | 7)" },
        { "a\n\nb", " (a |  | b)" },
        { "bad \xff bytes\n", "" },
    };
    auto path = dir.path() / "x.stderr.log";
    for (auto const& c : cases) {
        // Binary mode writes the carriage returns as given, and truncation keeps one case's
        // content out of the next.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(read_log_tail(path), c.tail) << c.content;
    }
    // Having no log path and having no file at the path both give an empty tail, so an error text
    // can append the result without checking.
    EXPECT_EQ(read_log_tail(std::nullopt), "");
    EXPECT_EQ(read_log_tail(dir.path() / "missing.log"), "");
}

TEST(LoopbackPortTest, gives_a_port_that_is_free_to_bind)
{
    auto port = allocate_loopback_port();
    ASSERT_TRUE(port.is_ok()) << port.error_text();
    // Zero would mean that no real port was chosen, since binding to port 0 asks the system to
    // pick one.
    EXPECT_GT(port.value(), 0);
}

TEST(CancellationTest, flags_are_set_only_while_registered)
{
    EngineManager engine;
    // Asking to cancel an unregistered id returns false and leaves nothing behind: the flag
    // registered next starts out clear.
    EXPECT_FALSE(engine.request_cancellation("r1"));

    auto first = engine.register_cancellation("r1");
    EXPECT_FALSE(first->load());
    EXPECT_FALSE(engine.request_cancellation(" r1")); // ids are not trimmed
    EXPECT_TRUE(engine.request_cancellation("r1"));
    EXPECT_TRUE(first->load());

    // A second registration replaces the entry; the first holder keeps its flag.
    auto second = engine.register_cancellation("r1");
    // The new flag starts clear although the first one is already set, so a request that reuses an
    // id does not begin cancelled.
    EXPECT_FALSE(second->load());
    EXPECT_TRUE(engine.request_cancellation("r1"));
    EXPECT_TRUE(second->load());

    // After clearing, the id is unknown again. Clearing an id that was never registered must do
    // nothing.
    engine.clear_cancellation("r1");
    EXPECT_FALSE(engine.request_cancellation("r1"));
    engine.clear_cancellation("never-registered");
}

TEST(LoadedSlotInfoJson, slot_states_read_back_as_they_were_written)
{
    // The first record fills every field, including the optional ones, and the second is
    // default-made, so both present and absent values go through JSON and back.
    for (auto const& info : { LoadedSlotInfo { "dovoz", "vorsel-guard-4b", "/models/guard.gguf", "llama.cpp (CPU fallback)", 40123, 4242u, 4096,
        true, 1'700'000'000'123, "exited with status 1" }, LoadedSlotInfo {} }) {
        dovoz::testing::expect_round_trip(info);
    }
}
