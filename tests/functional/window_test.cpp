// The real window under a private X server: the executable loads the page
// from its embedded assets, the page calls the core through the real bridge,
// and the shell's first-screen report says what came of it.

#include <gtest/gtest.h>

#ifndef DOVOZ_WINDOW_PATH

TEST(Window, is_built_with_the_shell)
{
    GTEST_SKIP() << "Built without the window (DOVOZ_BUILD_SHELL=OFF)";
}

#else

#include "app/app_context.h"
#include "platform/json.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace dovoz;
using dovoz::testing::read_text;
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> find_program(std::string const& name)
{
    char const* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        auto candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// A child process that is killed and reaped if the test leaves early.
class Child {
public:
    Child() = default;
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;
    ~Child() { stop(); }

    // stdout and stderr go to the given files when set; keep_fd stays open in the child.
    bool start(std::vector<std::string> const& argv, std::vector<std::string> const& env,
        std::optional<fs::path> output = std::nullopt)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (output) {
            auto out = output->string() + ".stdout";
            auto err = output->string() + ".stderr";
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        std::vector<char*> args;
        for (auto const& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto const& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int error = posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            m_pid = -1;
        return error == 0;
    }

    // The wait status, or nullopt when the child was still running at the deadline (it is then killed).
    std::optional<int> wait(std::chrono::seconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pid > 0) {
            int status = 0;
            pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return std::nullopt;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid { -1 };
};

// A private Xvfb on a display number it picks itself.
class XServer {
public:
    // Returns an error text, empty on success.
    std::string start()
    {
        auto xvfb = find_program("Xvfb");
        if (!xvfb)
            return "Xvfb is not installed (package xvfb; scripts/setup.sh installs it)";
        int fds[2];
        if (::pipe(fds) != 0)
            return "pipe failed";
        std::vector<std::string> argv { xvfb->string(), "-displayfd", std::to_string(fds[1]), "-screen", "0",
            "1920x1200x24", "-nolisten", "tcp", "-noreset" };
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        bool started = m_process.start(argv, env);
        ::close(fds[1]);
        if (!started) {
            ::close(fds[0]);
            return "Xvfb did not start";
        }
        std::string number;
        pollfd pending { fds[0], POLLIN, 0 };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&pending, 1, 500) <= 0)
                continue;
            char buffer[16];
            auto got = ::read(fds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return "Xvfb did not report its display";
        m_display = ":" + number.substr(0, number.find('\n'));
        return {};
    }

    std::string const& display() const { return m_display; }

private:
    Child m_process;
    std::string m_display;
};

struct WindowRun {
    fs::path dir;
    std::optional<int> status;
    std::string stderr_text;
    Json report;
    Json exit_report;
};

// Leaves the last good snapshot at window-test/window.png and drops the run's files.
void keep_snapshot_and_clean_up(WindowRun const& run)
{
    std::error_code error;
    auto snapshot = run.dir / "report" / "window.png";
    auto kept = run.dir.parent_path() / "window.png";
    if (fs::exists(snapshot, error))
        fs::rename(snapshot, kept, error);
    fs::remove_all(run.dir, error);
}

// Runs the executable once with a fresh home and data directory under the
// build tree. The WebKit and session-bus settings live here, not in the product.
WindowRun run_window(std::string const& name, std::string const& display, bool data_home_is_a_file = false)
{
    WindowRun run;
    // CTest may run several of these at once, each in its own process.
    run.dir = fs::path(DOVOZ_BINARY_DIR) / "window-test" / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(run.dir);
    for (auto const* sub : { "home", "cache", "config", "run", "report" })
        fs::create_directories(run.dir / sub);
    fs::permissions(run.dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    auto data = run.dir / "data";
    if (data_home_is_a_file)
        std::ofstream(data) << "not a directory";
    else
        fs::create_directories(data);

    char const* path = std::getenv("PATH");
    std::vector<std::string> env {
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
        "HOME=" + (run.dir / "home").string(),
        "XDG_DATA_HOME=" + data.string(),
        "XDG_CACHE_HOME=" + (run.dir / "cache").string(),
        "XDG_CONFIG_HOME=" + (run.dir / "config").string(),
        "XDG_RUNTIME_DIR=" + (run.dir / "run").string(),
        "LANG=C.UTF-8",
        "VORSEL_SHELL_REPORT_DIR=" + (run.dir / "report").string(),
    };
    if (!display.empty())
        env.push_back("DISPLAY=" + display);

    std::vector<std::string> argv { DOVOZ_WINDOW_PATH };
    // A private session bus that ends with the window, as a desktop session would provide.
    if (!display.empty())
        if (auto bus = find_program("dbus-run-session"))
            argv = { bus->string(), "--", DOVOZ_WINDOW_PATH };

    Child app;
    if (!app.start(argv, env, run.dir / "window"))
        return run;
    run.status = app.wait(std::chrono::seconds(120));
    run.stderr_text = read_text(run.dir / "window.stderr");
    run.report = parse_json_strict(read_text(run.dir / "report" / "report.json")).value_or(Json());
    run.exit_report = parse_json_strict(read_text(run.dir / "report" / "exit.json")).value_or(Json());
    return run;
}

std::string expected_page_policy()
{
    // The digests of the build's own scripts, in the order of their keys.
    std::vector<std::string> keys;
    for (auto const& item : fs::directory_iterator(fs::path(DOVOZ_UI_DIST) / "assets"))
        if (item.path().extension() == ".js")
            keys.push_back(item.path().filename().string());
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> digests;
    for (auto const& key : keys)
        digests.push_back(script_digest(read_text(fs::path(DOVOZ_UI_DIST) / "assets" / key)));
    std::vector<std::string_view> views(digests.begin(), digests.end());
    return content_security_policy(views);
}

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = new XServer;
        s_server_error = s_server->start();
        if (s_server_error.empty())
            s_run = new WindowRun(run_window("first-screen", s_server->display()));
    }

    static void TearDownTestSuite()
    {
        if (s_run && !::testing::UnitTest::GetInstance()->failed_test_count())
            keep_snapshot_and_clean_up(*s_run);
        delete s_run;
        delete s_server;
        s_run = nullptr;
        s_server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_server_error.empty()) << s_server_error;
        ASSERT_TRUE(s_run->status.has_value()) << "the window did not end within two minutes";
        ASSERT_TRUE(s_run->report.is_object()) << "no report; stderr:\n" << s_run->stderr_text;
        ASSERT_FALSE(s_run->report.contains("error")) << s_run->report.dump(2);
    }

    static Json const& page() { return s_run->report["page"]; }

    static inline XServer* s_server = nullptr;
    static inline std::string s_server_error;
    static inline WindowRun* s_run = nullptr;
};

} // namespace

TEST_F(Window, opens_main_centred_at_its_size_with_the_dark_background_and_keeps_its_minimum)
{
    auto const& window = s_run->report["window"];
    EXPECT_EQ(window["title"], "Vorsel Doror");
    EXPECT_EQ(window["name"], "main");
    EXPECT_EQ(window["inner_width"], 1380);
    EXPECT_EQ(window["inner_height"], 900);
    EXPECT_EQ(window["x"], (window["screen_width"].get<int>() - 1380) / 2);
    EXPECT_EQ(window["y"], (window["screen_height"].get<int>() - 900) / 2);
    EXPECT_EQ(window["background"], "#09090b");
    EXPECT_EQ(window["background_alpha"], 1.0);

    auto const& shrunk = s_run->report["after_shrink"];
    EXPECT_EQ(shrunk["inner_width"], 960);
    EXPECT_EQ(shrunk["inner_height"], 640);
}

TEST_F(Window, opens_on_the_sign_in_page_with_the_identity_that_the_core_answers)
{
    // Nothing is configured in a fresh home, so the first screen is the sign-in page.
    EXPECT_EQ(page()["state"], "sign-in") << page()["text"] << page()["alerts"];
    EXPECT_EQ(page()["title"], "Vorsel Doror");
    EXPECT_EQ(page()["lang"], "en");
    EXPECT_EQ(page()["theme"], "dark");
    EXPECT_EQ(page()["href"], "dovoz://localhost/index.html");
    auto text = page()["text"].get<std::string>();
    for (auto const* shown : { "Vorsel Doror", "Your AI. Your Data. Your Control.", "Developer Preview • v0.2.0-preview.1",
             "Operator Sign-In Required", "Sign In to Vorsel Doror" })
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
    // A build without an identity project says so, and names what is missing.
    for (auto const* shown : { "Authentication service is unavailable in this build.",
             "Missing identity-service settings: Firebase Project ID, Firebase Web API Key" })
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;

    ASSERT_EQ(s_run->report["snapshot"], true);
    auto png = read_text(s_run->dir / "report" / "window.png");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16)
            | (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 1380);
    EXPECT_EQ(be32(20), 900);
}

TEST_F(Window, serves_the_page_with_the_exact_policy_and_the_policy_is_in_force)
{
    EXPECT_EQ(page()["page_status"], 200);
    EXPECT_EQ(page()["page_content_type"], "text/html");
    EXPECT_EQ(page()["page_policy"], expected_page_policy());
    EXPECT_TRUE(page()["script_policy"].is_null());
    EXPECT_EQ(page()["foreign_fetch"], "refused");
    EXPECT_EQ(page()["foreign_violation"], "connect-src");
}

TEST_F(Window, bridge_refuses_calls_without_the_launch_key_and_answers_the_rest)
{
    EXPECT_EQ(page()["forged_key"], (Json { { "ok", false }, { "error", "Command get_app_identity not allowed by ACL" } }));
    EXPECT_EQ(page()["missing_key"], (Json { { "ok", false }, { "error", "Command get_app_identity not allowed by ACL" } }));
    EXPECT_EQ(page()["unknown_command"], (Json { { "error", "Command no_such_command not found" } }));
    EXPECT_EQ(page()["identity"]["value"]["application_name"], "Vorsel Doror");
    EXPECT_EQ(page()["bad_arguments"]["error"].get<std::string>().rfind("invalid args `verifyHashes`", 0), 0u);
    // A task command answers from a worker; the reply must still arrive.
    EXPECT_TRUE(page()["task_command"].contains("value") || page()["task_command"].contains("error"));
    EXPECT_EQ(page()["key_visible"], false);
}

TEST_F(Window, hostile_messages_get_a_clear_error_and_the_window_answers_on)
{
    // The reader sees the whole message: text after a NUL is not ignored.
    EXPECT_TRUE(page()["nul_message"]["error"].get<std::string>().starts_with("Invalid bridge message: NUL byte"))
        << page()["nul_message"].dump();
    EXPECT_EQ(page()["deep_message"]["error"], "Invalid bridge message: nesting deeper than 256 levels");
    EXPECT_EQ(page()["deep_arguments"]["error"], "Invalid bridge message: nesting deeper than 256 levels");
    EXPECT_EQ(page()["huge_key"]["error"],
        "invalid args `apiKey` for command `save_provider_api_key`: a text of 10485760 bytes is larger than the "
        "limit of 4096 bytes");
    // Calls made after them were answered; the window then closes normally (below).
    EXPECT_EQ(page()["identity"]["value"]["application_name"], "Vorsel Doror");
}

TEST_F(Window, events_from_another_thread_reach_the_page_as_json_values)
{
    EXPECT_EQ(page()["event_payload"], s_run->report["expected_event_payload"]);
    EXPECT_FALSE(page()["event_payload"].is_null());
    EXPECT_EQ(page()["hit"], false);
}

TEST_F(Window, setup_makes_the_data_directory_owner_only)
{
    auto dir = s_run->dir / "data" / "com.vorsel.dovoz";
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Window, closing_the_window_runs_the_exit_hook_and_ends_with_status_0)
{
    ASSERT_TRUE(WIFEXITED(*s_run->status));
    EXPECT_EQ(WEXITSTATUS(*s_run->status), 0) << s_run->stderr_text;
    EXPECT_EQ(s_run->exit_report, (Json { { "exit_hook_ran", true }, { "status", 0 } }));
}

TEST(WindowStart, a_failing_setup_hook_is_reported_and_ends_the_process)
{
    XServer server;
    auto error = server.start();
    ASSERT_TRUE(error.empty()) << error;
    auto run = run_window("setup-failure", server.display(), true);
    ASSERT_TRUE(run.status.has_value());
    ASSERT_TRUE(WIFEXITED(*run.status));
    EXPECT_NE(WEXITSTATUS(*run.status), 0);
    EXPECT_NE(run.stderr_text.find("Failed to setup app: error encountered during setup hook: Cannot create app data dir: "),
        std::string::npos)
        << run.stderr_text;
    EXPECT_TRUE(run.report.is_null());
    EXPECT_EQ(run.exit_report, (Json { { "exit_hook_ran", true }, { "status", 1 } }));
    if (!HasFailure())
        fs::remove_all(run.dir);
}

TEST(WindowStart, without_a_display_the_shell_error_is_reported)
{
    auto run = run_window("no-display", "");
    ASSERT_TRUE(run.status.has_value());
    ASSERT_TRUE(WIFEXITED(*run.status));
    EXPECT_EQ(WEXITSTATUS(*run.status), 1);
    EXPECT_NE(run.stderr_text.find("error while running Vorsel Doror: Cannot open a display"), std::string::npos)
        << run.stderr_text;
    if (!HasFailure())
        fs::remove_all(run.dir);
}

#endif
