// The README's run command after its build step (scripts/open_window.sh,
// which scripts/run.sh ends with) on a fresh home with no identity project,
// under a private X server: it starts the identity-service emulator, and the
// window probe, which goes through the sign-in page as a person would, signs
// up through it and reaches the wizard; after a restart the same account
// signs in again.

#include <gtest/gtest.h>

#ifndef DOVOZ_WINDOW_PATH

TEST(RunScript, is_checked_with_the_shell)
{
    GTEST_SKIP() << "Built without the window (DOVOZ_BUILD_SHELL=OFF)";
}

#else

#include "platform/json.h"
#include "support/required_peers.h"
#include "support/temp_dir.h"
#include "support/window_process.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace dovoz;
using namespace dovoz::testing;
namespace fs = std::filesystem;

namespace {

std::string const email = "ada@example.com";
std::string const password = "Correct-Horse-9";

struct ScriptRun {
    std::optional<int> status;
    std::string stdout_text;
    std::string stderr_text;
    Json report;
    // From the script's own line: the emulator's process and port.
    long emulator_pid { 0 };
    std::string emulator_host;
};

// The script's line naming the emulator: its process and HOST:PORT.
std::optional<std::pair<long, std::string>> emulator_line(std::string const& text)
{
    std::smatch found;
    static std::regex const line(
        R"(Identity-service emulator \(process (\d+)\) at http://(127\.0\.0\.1:\d+), project demo-vorsel-dovoz:)");
    if (!std::regex_search(text, found, line))
        return std::nullopt;
    return std::make_pair(std::stol(found[1]), std::string(found[2]));
}

class RunScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto entry = fs::path(DOVOZ_SOURCE_DIR) / "tools" / "firebase" / "node_modules" / "firebase-tools";
        if (!fs::exists(entry))
            DOVOZ_MISSING_PEER("the identity-service emulator is not installed in tools/firebase");
        auto error = server.start();
        ASSERT_TRUE(error.empty()) << error;
        error = bus.start();
        ASSERT_TRUE(error.empty()) << error;
        // Short: the run folder holds the sandbox's sockets, whose paths have a small limit.
        dir = fs::path(DOVOZ_BINARY_DIR) / "window-test" / ("run-script-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        for (auto const* sub : { "home", "data", "cache", "config", "run" })
            fs::create_directories(dir / sub);
        fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    }

    void TearDown() override
    {
        script.stop();
        if (!HasFailure())
            fs::remove_all(dir);
    }

    // Runs the script once with the probe, which signs in (mode "register" or
    // "login") and then closes the window.
    ScriptRun run(std::string const& name, std::string const& mode, std::vector<std::string> const& extra = {})
    {
        ScriptRun result;
        if (!launch(name, DOVOZ_WINDOW_PROBE_PATH, mode, extra))
            return result;
        result.status = script.wait(std::chrono::minutes(2));
        return finish(name, std::move(result));
    }

    // mode: how the probe signs in, "" for not at all; extra: more variables.
    bool launch(std::string const& name, std::string const& executable, std::string const& mode,
        std::vector<std::string> const& extra = {})
    {
        auto report_dir = dir / ("report-" + name);
        fs::create_directories(report_dir);
        char const* path = std::getenv("PATH");
        // Nothing of the test's own environment: no identity project, no emulator address.
        std::vector<std::string> env { "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
            "HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
            "XDG_CACHE_HOME=" + (dir / "cache").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
            "XDG_RUNTIME_DIR=" + (dir / "run").string(), "LANG=C.UTF-8", "DISPLAY=" + server.display(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
            "DOVOZ_TEST_WINDOW_REPORT_DIR=" + report_dir.string() };
        if (!mode.empty())
            env.push_back("DOVOZ_TEST_WINDOW_SIGN_IN="
                + Json({ { "mode", mode }, { "email", email }, { "password", password } }).dump());
        for (auto const& entry : extra) {
            if (entry.starts_with("PATH="))
                std::erase_if(env, [](std::string const& old) { return old.starts_with("PATH="); });
        }
        env.insert(env.end(), extra.begin(), extra.end());
        // The child leads a process group of its own, as a terminal's
        // foreground job, so that everything it starts but the emulator,
        // which has a session of its own, can be signalled at once.
        std::vector<std::string> argv { "/bin/bash",
            (fs::path(DOVOZ_SOURCE_DIR) / "scripts" / "open_window.sh").string(), executable };
        if (!script.start(argv, env, dir / name)) {
            ADD_FAILURE() << "the script did not start";
            return false;
        }
        return true;
    }

    ScriptRun finish(std::string const& name, ScriptRun result)
    {
        auto report_dir = dir / ("report-" + name);
        script.stop();
        result.stdout_text = read_text(dir / (name + ".stdout"));
        result.stderr_text = read_text(dir / (name + ".stderr"));
        result.report = parse_json_strict(read_text(report_dir / "report.json")).value_or(Json());
        if (auto found = emulator_line(result.stdout_text)) {
            result.emulator_pid = found->first;
            result.emulator_host = found->second;
        }
        // The script stops the emulator and waits for it before it ends. The
        // emulator runs with an environment of its own and in a session of
        // its own, so neither the mark nor the group of the script finds it.
        if (result.emulator_pid > 0 && ::kill(static_cast<pid_t>(result.emulator_pid), 0) == 0) {
            ADD_FAILURE() << "the emulator outlived the script";
            ::kill(-static_cast<pid_t>(result.emulator_pid), SIGKILL);
        }
        return result;
    }

    static void keep(fs::path const& from, std::string const& name)
    {
        auto kept = fs::path(DOVOZ_BINARY_DIR) / "artefacts" / "screenshots";
        fs::create_directories(kept);
        std::error_code error;
        fs::copy_file(from, kept / name, fs::copy_options::overwrite_existing, error);
        EXPECT_FALSE(error) << from << ": " << error.message();
    }

    XServer server;
    SessionBus bus;
    fs::path dir;
    Child script;
};

void expect_signed_in_to_the_wizard(ScriptRun const& run)
{
    ASSERT_TRUE(run.status.has_value()) << "the script did not end";
    ASSERT_TRUE(WIFEXITED(*run.status)) << run.stderr_text;
    EXPECT_EQ(WEXITSTATUS(*run.status), 0) << run.stderr_text;
    ASSERT_FALSE(run.emulator_host.empty()) << run.stdout_text;
    ASSERT_TRUE(run.report.is_object()) << "no report; stderr:\n" << run.stderr_text;
    auto const& page = run.report["page"];
    EXPECT_EQ(page["state"], "sign-in");
    auto text = page["text"].get<std::string>();
    EXPECT_EQ(text.find("unavailable"), std::string::npos) << text;
    EXPECT_EQ(text.find("Missing identity-service settings"), std::string::npos) << text;
    EXPECT_NE(text.find("Local test accounts of the identity-service emulator at " + run.emulator_host
                  + ", not real accounts."),
        std::string::npos)
        << text;
    auto const& signed_in = run.report["sign_in"];
    EXPECT_EQ(signed_in["state"], "wizard") << signed_in.dump(2);
    EXPECT_EQ(signed_in["alerts"], Json::array()) << signed_in.dump(2);
}

} // namespace

TEST_F(RunScript, starts_the_emulator_signs_up_through_it_to_the_wizard_and_keeps_the_account_across_a_restart)
{
    auto first = run("first", "register");
    expect_signed_in_to_the_wizard(first);
    auto state = dir / "data" / "vorsel-dovoz" / "identity-emulator";
    EXPECT_NE(first.stdout_text.find("Verification and password-reset links appear in " + (state / "emulator.log").string()),
        std::string::npos)
        << first.stdout_text;
    EXPECT_NE(first.stdout_text.find("http://" + first.emulator_host + "/emulator/v1/projects/demo-vorsel-dovoz/oobCodes"),
        std::string::npos)
        << first.stdout_text;
    // The sign-up's verification link is where the script says.
    auto log = read_text(state / "emulator.log");
    EXPECT_NE(log.find(email), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(state / "accounts" / "firebase-export-metadata.json"));
    keep(dir / "report-first" / "window.png", "run-script-sign-in-local-accounts.png");
    keep(dir / "report-first" / "signed-in.png", "run-script-wizard-after-sign-up.png");

    // A new start without the stored session: only the emulator's kept
    // accounts can let the same password in.
    fs::remove_all(dir / "data" / "com.vorsel.dovoz");
    auto second = run("second", "login");
    expect_signed_in_to_the_wizard(second);
}

TEST_F(RunScript, with_a_configured_project_runs_the_window_against_it_and_starts_no_emulator)
{
    // The probe signs in to nothing here: the configured project is not on this machine.
    auto configured = run("configured", "", { "VORSEL_FIREBASE_PROJECT_ID=configured-project" });
    ASSERT_TRUE(configured.status.has_value()) << "the script did not end";
    ASSERT_TRUE(WIFEXITED(*configured.status));
    EXPECT_EQ(WEXITSTATUS(*configured.status), 0) << configured.stderr_text;
    EXPECT_EQ(configured.stdout_text.find("Identity-service emulator"), std::string::npos) << configured.stdout_text;
    EXPECT_FALSE(fs::exists(dir / "data" / "vorsel-dovoz" / "identity-emulator"));
    ASSERT_TRUE(configured.report.is_object()) << configured.stderr_text;
    auto text = configured.report["page"]["text"].get<std::string>();
    EXPECT_EQ(configured.report["page"]["state"], "sign-in");
    EXPECT_EQ(text.find("Local test accounts"), std::string::npos) << text;
    // Only the key is missing now, and the page says so.
    EXPECT_NE(text.find("Missing identity-service settings: Firebase Web API Key"), std::string::npos) << text;
}

TEST_F(RunScript, without_node_js_it_says_so_in_one_line_and_a_saved_project_still_opens_the_window)
{
    // The test's own PATH, less Node.js.
    auto bin = dir / "bin-without-node";
    fs::create_directories(bin);
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= path.size();) {
        auto end = std::min(path.find(':', start), path.size());
        std::error_code error;
        for (auto const& entry : fs::directory_iterator(path.substr(start, end - start), error)) {
            auto name = entry.path().filename().string();
            if (name != "node" && name != "nodejs" && !fs::exists(fs::symlink_status(bin / name)))
                fs::create_symlink(entry.path(), bin / name);
        }
        start = end + 1;
    }
    std::vector<std::string> const without_node { "PATH=" + bin.string() };

    auto missing = run("no-node", "", without_node);
    ASSERT_TRUE(missing.status.has_value()) << "the script did not end";
    ASSERT_TRUE(WIFEXITED(*missing.status));
    EXPECT_EQ(WEXITSTATUS(*missing.status), 1);
    std::cout << "scripts/open_window.sh without Node.js, exit status " << WEXITSTATUS(*missing.status)
              << ", standard output:\n" << missing.stdout_text << "standard error:\n" << missing.stderr_text;
    EXPECT_EQ(missing.stdout_text, "");
    EXPECT_EQ(missing.stderr_text,
        "The identity-service emulator cannot start: Node.js is not installed (no \"node\" on PATH; "
        "scripts/setup.sh installs it).\n");

    // A project saved in the settings is read without Node.js: the window
    // runs against it, and no emulator starts.
    auto settings = dir / "data" / "com.vorsel.dovoz";
    fs::create_directories(settings);
    write_file(settings / "settings.json", R"({
  "firebase_config": {
    "project_id": "saved-project",
    "api_key": ""
  }
})");
    auto window = dir / "window.sh";
    write_file(window, "#!/bin/sh\necho \"window opened\"\n", true);
    ASSERT_TRUE(launch("saved-project", window.string(), "", without_node));
    ScriptRun saved;
    saved.status = script.wait(std::chrono::minutes(1));
    saved = finish("saved-project", std::move(saved));
    ASSERT_TRUE(saved.status.has_value()) << "the script did not end";
    EXPECT_TRUE(WIFEXITED(*saved.status) && WEXITSTATUS(*saved.status) == 0) << saved.stderr_text;
    // Only the window's line: the script started no emulator.
    EXPECT_EQ(saved.stdout_text, "window opened\n");
}

TEST_F(RunScript, ctrl_c_in_the_terminal_closes_the_window_and_stops_the_emulator_after_it_kept_the_accounts)
{
    ASSERT_TRUE(launch("interrupted", DOVOZ_WINDOW_PATH, "login"));
    auto windows = wait_for_x_windows(server.display(), "Vorsel Doror", 1, std::chrono::seconds(90));
    ASSERT_EQ(windows.size(), 1u) << read_text(dir / "interrupted.stderr");
    auto line = emulator_line(read_text(dir / "interrupted.stdout"));
    ASSERT_TRUE(line) << read_text(dir / "interrupted.stdout");
    // What a terminal sends to its foreground group; the emulator has a
    // session of its own and hears of it only from the script.
    ASSERT_EQ(::kill(-script.pid(), SIGINT), 0);
    // A second Ctrl-C and a hang-up once the stop has begun are held off
    // until the emulator has exported.
    auto const stopping = "Stopping the identity-service emulator; it saves the accounts first.\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool begun = false;
    while (!(begun = read_text(dir / "interrupted.stdout").find(stopping) != std::string::npos) && script.running()
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Seen while the script was not yet reaped, so its group is still its own.
    ASSERT_TRUE(begun) << read_text(dir / "interrupted.stdout") << read_text(dir / "interrupted.stderr");
    ::kill(-script.pid(), SIGINT);
    ::kill(-script.pid(), SIGHUP);
    ScriptRun result;
    result.status = script.wait(std::chrono::minutes(1));
    result = finish("interrupted", std::move(result));
    ASSERT_TRUE(result.status.has_value()) << "the script did not end";
    ASSERT_TRUE(WIFEXITED(*result.status)) << result.stderr_text;
    EXPECT_EQ(WEXITSTATUS(*result.status), 130) << result.stderr_text;
    EXPECT_EQ(result.emulator_pid, line->first);
    EXPECT_TRUE(fs::exists(dir / "data" / "vorsel-dovoz" / "identity-emulator" / "accounts" / "firebase-export-metadata.json"));
    EXPECT_TRUE(x_windows_named(server.display(), "Vorsel Doror").empty());
}

#endif
