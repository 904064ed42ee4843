// The real window under a private X server: the window probe (the
// application's window with the tests' first-screen report attached) loads
// the page from its embedded assets, the page calls the core through the real
// bridge, and the report says what came of it. The application itself is
// started where no report is needed, and checked for carrying no probe.

#include <gtest/gtest.h>

#ifndef DOVOZ_WINDOW_PATH

TEST(Window, is_built_with_the_shell)
{
    GTEST_SKIP() << "Built without the window (DOVOZ_BUILD_SHELL=OFF)";
}

#else

#include "app/app_context.h"
#include "app/interface_report.h"
#include "app/shell/generated_window_icon.h"
#include "platform/json.h"
#include "support/temp_dir.h"
#include "support/window_process.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace dovoz;
using namespace dovoz::testing;
namespace fs = std::filesystem;

namespace {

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

// The lines of a text, unfiltered. The window's standard error holds only
// what the application itself wrote, since the private session bus and the
// services it starts write to the session's own files
// (support/window_process.h), so callers may compare its lines whole.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs the window probe (or, without a report, the application) once with a
// fresh home and data directory under the build tree.
WindowRun run_fresh_window(
    std::string const& name, std::string const& display, bool data_home_is_a_file = false, bool report = true)
{
    WindowLaunch launch;
    launch.executable = report ? DOVOZ_WINDOW_PROBE_PATH : DOVOZ_WINDOW_PATH;
    launch.report = report;
    // CTest may run several of these at once, each in its own process.
    launch.dir = fs::path(DOVOZ_BINARY_DIR) / "window-test" / (name + "-" + std::to_string(::getpid()));
    launch.display = display;
    launch.data_home_is_a_file = data_home_is_a_file;
    return run_window(launch);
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
            s_run = new WindowRun(run_fresh_window("first-screen", s_server->display()));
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
    // The report learns of the first screen when the page shows it, not on a poll.
    auto const& first = s_run->report["first_screen"];
    EXPECT_EQ(first["state"], "sign-in");
    ASSERT_TRUE(first["shown_at_us"].is_number_integer()) << first;
    EXPECT_GT(first["shown_at_us"].get<std::int64_t>(), s_run->started_us);
    EXPECT_LT(first["shown_at_us"].get<std::int64_t>(), s_run->ended_us);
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

TEST_F(Window, writes_the_pages_error_report_to_standard_error_as_one_cleaned_and_cut_line)
{
    EXPECT_EQ(page()["report_channel"], true);
    std::vector<std::string> reports;
    for (auto const& line : lines_of(s_run->stderr_text))
        if (line.find("report with") != std::string::npos || line.find("interface error") != std::string::npos)
            reports.push_back(line);
    // The forged second line stays inside the first; the reports without the key are not written.
    EXPECT_EQ(reports,
        (std::vector<std::string> { interface_error_line("probe fault\ninterface error: forged\x1b[31m" + std::string(5000, 'x')) }))
        << s_run->stderr_text;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].size(), std::string_view("interface error: ").size() + interface_report_text_limit);
}

TEST_F(Window, events_from_another_thread_reach_the_page_as_json_values)
{
    EXPECT_EQ(page()["event_payload"], s_run->report["expected_event_payload"]);
    EXPECT_FALSE(page()["event_payload"].is_null());
    EXPECT_EQ(page()["hit"], false);
}

TEST_F(Window, paints_the_way_the_platform_allows_and_the_page_knows_it)
{
    // One decision, seen from both sides: the web view's policy and the
    // page's root. Which branch a machine takes depends on its GPU; the
    // decision's table is in the unit tests.
    bool software = s_run->report["window"]["hardware_acceleration_never"].get<bool>();
    EXPECT_EQ(page()["compositing"], software ? "software" : "hardware");
    for (auto const* surface : { "vsl-glass", "vsl-glass-bar", "vsl-dialog-layer" }) {
        auto const& drawn = page()["surfaces"][surface];
        if (software)
            EXPECT_EQ(drawn["backdrop"], "none") << surface;
        else
            EXPECT_NE(drawn["backdrop"].get<std::string>().find("blur("), std::string::npos) << surface;
    }
}

TEST_F(Window, draws_its_text_in_the_bundled_typeface)
{
    EXPECT_TRUE(page()["font_family"].get<std::string>().starts_with("Inter,")) << page()["font_family"];
    auto const& loaded = page()["fonts_loaded"];
    for (auto const* face : { "Inter 400", "Inter 500", "Inter 600" })
        EXPECT_NE(std::find(loaded.begin(), loaded.end(), face), loaded.end()) << face << " in " << loaded.dump();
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
    auto run = run_fresh_window("setup-failure", server.display(), true);
    ASSERT_TRUE(run.status.has_value());
    ASSERT_TRUE(WIFEXITED(*run.status));
    EXPECT_NE(WEXITSTATUS(*run.status), 0);
    EXPECT_NE(run.stderr_text.find("Failed to setup app: error encountered during setup hook: Cannot create app data dir: "),
        std::string::npos)
        << run.stderr_text;
    EXPECT_TRUE(run.report.is_null());
    // A person who started it from the desktop sees the same text. A folder
    // that cannot be made cannot be locked either, and the lock comes before
    // the window, so none was built.
    auto dialog = parse_json_strict(read_text(run.dir / "report" / "dialog.json")).value_or(Json());
    ASSERT_TRUE(dialog.is_object()) << "no dialog was shown";
    EXPECT_EQ(lines_of(run.stderr_text), (std::vector<std::string> { dialog["text"].get<std::string>() }));
    EXPECT_EQ(dialog["title"], "Vorsel Doror");
    EXPECT_EQ(dialog["message_type"], "message");
    EXPECT_EQ(dialog["views_created"], 0);
    EXPECT_EQ(dialog["snapshot"], true);
    EXPECT_EQ(run.exit_report, (Json { { "exit_hook_ran", true }, { "status", 1 } }));
    if (!HasFailure())
        fs::remove_all(run.dir);
}

namespace {

// One window left running (no report) under a private X server.
class RunningWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto error = server.start();
        ASSERT_TRUE(error.empty()) << error;
        launch.executable = DOVOZ_WINDOW_PATH;
        // Short: the run folder holds the sandbox's sockets, whose paths have a small limit.
        launch.dir = fs::path(DOVOZ_BINARY_DIR) / "window-test" / ("running-" + std::to_string(::getpid()));
        launch.display = server.display();
        launch.report = false;
    }

    void start_first()
    {
        ASSERT_TRUE(start_window(first, launch));
        windows = wait_for_x_windows(server.display(), "Vorsel Doror", 1, std::chrono::seconds(60));
        ASSERT_EQ(windows.size(), 1u) << read_text(launch.dir / "window.stderr");
        // The data folder is locked before the window is built.
        ASSERT_TRUE(fs::exists(data_dir() / "instance.lock"));
    }

    void TearDown() override
    {
        first.stop();
        if (!HasFailure())
            fs::remove_all(launch.dir);
    }

    fs::path data_dir() const { return launch.dir / "data" / "com.vorsel.dovoz"; }

    XServer server;
    WindowLaunch launch;
    Child first;
    std::vector<std::string> windows;
};

} // namespace

TEST_F(RunningWindow, a_second_launch_in_the_same_session_hands_over_to_the_first_and_exits)
{
    SessionBus bus;
    auto error = bus.start();
    ASSERT_TRUE(error.empty()) << error;
    launch.session_bus = bus.address();
    ASSERT_NO_FATAL_FAILURE(start_first());
    ASSERT_TRUE(fs::exists(data_dir() / "instance.lock"));
    auto before = files_in(data_dir());

    // Over the same folders and bus, and asking for a report, which only a
    // window of its own would write.
    auto again = launch;
    again.fresh = false;
    again.report = true;
    again.output_name = "second";
    auto run = run_window(again);
    ASSERT_TRUE(run.status.has_value()) << "the second launch did not end";
    ASSERT_TRUE(WIFEXITED(*run.status));
    EXPECT_EQ(WEXITSTATUS(*run.status), 0) << run.stderr_text;
    EXPECT_FALSE(fs::exists(launch.dir / "report" / "report.json"));
    EXPECT_FALSE(fs::exists(launch.dir / "report" / "exit.json"));
    EXPECT_EQ(files_in(data_dir()), before);

    EXPECT_TRUE(first.running());
    EXPECT_EQ(x_windows_named(server.display(), "Vorsel Doror"), windows);
}

TEST_F(RunningWindow, a_copy_refused_by_the_lock_builds_no_window_and_shows_the_refusal_in_a_dialog)
{
    // The first copy has a session bus of its own, so a second launch with
    // another bus is not handed over: only the data folder's lock stops it.
    start_first();
    ASSERT_TRUE(fs::exists(data_dir() / "instance.lock"));
    auto before = files_in(data_dir());

    auto again = launch;
    again.executable = DOVOZ_WINDOW_PROBE_PATH;
    again.fresh = false;
    again.report = true;
    again.output_name = "refused";
    auto run = run_window(again);
    ASSERT_TRUE(run.status.has_value()) << "the refused copy did not end";
    ASSERT_TRUE(WIFEXITED(*run.status));
    EXPECT_EQ(WEXITSTATUS(*run.status), 1);
    auto refusal = "Failed to setup app: error encountered during setup hook: Vorsel Doror is already running with "
                   "the data folder "
        + data_dir().string() + ". Only one copy can use it at a time: switch to the open window, or close it first.";
    EXPECT_EQ(lines_of(run.stderr_text), (std::vector<std::string> { refusal }));

    auto dialog = parse_json_strict(read_text(launch.dir / "report" / "dialog.json")).value_or(Json());
    ASSERT_TRUE(dialog.is_object()) << "no dialog was shown";
    EXPECT_EQ(dialog["text"], refusal);
    EXPECT_EQ(dialog["title"], "Vorsel Doror");
    EXPECT_EQ(dialog["message_type"], "message");
    // No web view, so no web process: nothing touched the running copy's WebKit folders.
    EXPECT_EQ(dialog["views_created"], 0);
    EXPECT_EQ(dialog["descendant_processes"], Json::array());
    EXPECT_EQ(dialog["snapshot"], true);
    EXPECT_FALSE(fs::exists(launch.dir / "report" / "report.json"));
    EXPECT_EQ(run.exit_report, (Json { { "exit_hook_ran", true }, { "status", 1 } }));
    EXPECT_EQ(files_in(data_dir()), before);
    EXPECT_TRUE(first.running());
    EXPECT_EQ(x_windows_named(server.display(), "Vorsel Doror"), windows);

    auto kept = fs::path(DOVOZ_BINARY_DIR) / "artefacts" / "screenshots";
    fs::create_directories(kept);
    fs::copy_file(launch.dir / "report" / "dialog.png", kept / "window-refused-copy-dialog.png",
        fs::copy_options::overwrite_existing);
}

TEST_F(RunningWindow, carries_the_embedded_icon_and_the_application_id_as_its_class)
{
    ASSERT_NO_FATAL_FAILURE(start_first());
    // The class (second) is what the desktop entry's StartupWMClass names.
    EXPECT_EQ(x_property(server.display(), windows[0], "WM_CLASS"),
        "WM_CLASS(STRING) = \"vorsel-dovoz\", \"com.vorsel.dovoz\"\n");

    // _NET_WM_ICON: width, height, then one ARGB number per pixel.
    auto text = x_property(server.display(), windows[0], "_NET_WM_ICON", "32c");
    auto equals = text.find(" = ");
    ASSERT_NE(equals, std::string::npos) << text;
    std::vector<std::uint32_t> values;
    std::istringstream numbers(text.substr(equals + 3));
    for (std::string item; std::getline(numbers, item, ',');)
        values.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    auto icon = embedded_window_icon();
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(values.size(), 2u + 32 * 32);
    EXPECT_EQ(values[0], 32u);
    EXPECT_EQ(values[1], 32u);
    std::size_t differing = 0;
    for (std::size_t pixel = 0; pixel < 32 * 32; ++pixel) {
        auto const* rgba = &icon.rgba[pixel * 4];
        auto argb = (std::uint32_t(rgba[3]) << 24) | (std::uint32_t(rgba[0]) << 16) | (std::uint32_t(rgba[1]) << 8)
            | rgba[2];
        differing += values[2 + pixel] != argb;
    }
    EXPECT_EQ(differing, 0u);
}

TEST(WindowStart, without_a_display_the_shell_error_is_reported)
{
    auto run = run_fresh_window("no-display", "", false, false);
    ASSERT_TRUE(run.status.has_value());
    ASSERT_TRUE(WIFEXITED(*run.status));
    EXPECT_EQ(WEXITSTATUS(*run.status), 1);
    EXPECT_NE(run.stderr_text.find("error while running Vorsel Doror: Cannot open a display"), std::string::npos)
        << run.stderr_text;
    if (!HasFailure())
        fs::remove_all(run.dir);
}

TEST(ShippedWindow, carries_none_of_the_probe)
{
    // Texts that only the probe's code holds; the probe must hold them, or
    // their absence from the application would prove nothing.
    auto shipped = read_text(DOVOZ_WINDOW_PATH);
    auto probe = read_text(DOVOZ_WINDOW_PROBE_PATH);
    ASSERT_FALSE(shipped.empty());
    for (std::string_view marker :
        { "DOVOZ_TEST_WINDOW_REPORT_DIR", "DOVOZ_TEST_WINDOW_SIGN_IN", "dovozFirstScreen", "The page probe failed",
            "window.__hit", "exit_hook_ran", "descendant_processes" }) {
        EXPECT_NE(probe.find(marker), std::string::npos) << marker;
        EXPECT_EQ(shipped.find(marker), std::string::npos) << marker;
    }
    EXPECT_EQ(shipped.find("REPORT_DIR"), std::string::npos);
}

#endif
