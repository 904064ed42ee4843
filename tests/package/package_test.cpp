// The Debian package that `cpack -G DEB` made from this build (the CTest
// fixture package/build): its control fields, its files, Debian's own checks
// of it, its bundled llama.cpp server, its unpacked window, and its hand-off
// by the update channel.

#include "app/build_info.h"
#include "engine/llama_slot.h"
#include "fakes/fake_release_server.h"
#include "package/package_files.h"
#include "platform/bundle_resources.h"
#include "platform/process.h"
#include "support/harness_process.h"
#include "support/real_llama_server.h"
#include "support/required_peers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/window_process.h"
#include "updater/update_apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace dovoz;
using namespace dovoz::testing;
namespace fs = std::filesystem;

namespace {

// The llama.cpp server the build was configured to ship, and its licence;
// empty when it ships none.
std::string const bundled_server = DOVOZ_BUNDLED_LLAMA_SERVER;
std::string const bundled_licence = DOVOZ_BUNDLED_LLAMA_LICENSE;

std::string field(std::string const& name)
{
    auto shown = run("dpkg-deb", { "--field", built_package().string(), name });
    auto text = shown.stdout_text;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A PNG's width and height from its header.
std::pair<int, int> png_size(std::string const& bytes)
{
    if (bytes.size() < 24 || bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0)
        return { 0, 0 };
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16)
            | (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    return { be32(16), be32(20) };
}

} // namespace

TEST(DebianPackage, is_named_as_the_update_channel_expects_and_carries_the_package_identity)
{
    auto architecture = run("dpkg", { "--print-architecture" }).stdout_text;
    architecture.erase(architecture.find_last_not_of('\n') + 1);
    EXPECT_EQ(built_package().filename().string(), "vorsel-guard-desktop_0.2.0~preview.1_" + architecture + ".deb");
    EXPECT_EQ(built_package().filename().string(), default_installer_file_name(build::app_version));

    EXPECT_EQ(field("Package"), "vorsel-guard-desktop");
    EXPECT_EQ(field("Version"), "0.2.0~preview.1");
    EXPECT_EQ(field("Architecture"), architecture);
    EXPECT_EQ(field("Maintainer").find("Vorsel <"), 0u);
    EXPECT_EQ(field("Description").rfind("Vorsel Doror \u2014 a local-first AI security desktop app", 0), 0u)
        << field("Description");
    // The dependencies come from the executable's libraries.
    auto depends = field("Depends");
    for (auto const* library : { "libc6 ", "libgtk-3-0 ", "libwebkit2gtk-4.1-0 ", "libsecret-1-0 ", "libcurl4 " })
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    // The bundled server's OpenMP runtime, which only it links.
    if (!bundled_server.empty()) {
        EXPECT_NE(depends.find("libgomp1 "), std::string::npos) << depends;
    }

    // The pre-release sorts before its release, so installing 0.2.0 later upgrades it.
    EXPECT_TRUE(run("dpkg", { "--compare-versions", field("Version"), "lt", "0.2.0" }).status.success());
    EXPECT_TRUE(run("dpkg", { "--compare-versions", field("Version"), "gt", "0.1.9" }).status.success());
}

TEST(DebianPackage, installs_the_executable_desktop_entry_metadata_icons_and_documents_which_validate)
{
    std::set<std::string> files;
    for (auto const& line : lines_of(run("dpkg-deb", { "--contents", built_package().string() }).stdout_text)) {
        if (line.empty() || line[0] != '-')
            continue;
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
        auto file = line.substr(line.find("./usr/") + 1);
        // Programs may be run by everyone and written by root alone; other
        // files, shared libraries too, only read.
        bool program = (file.starts_with("/usr/bin/") || file.starts_with("/usr/lib/"))
            && file.find(".so") == std::string::npos;
        EXPECT_EQ(line.substr(0, 10), program ? "-rwxr-xr-x" : "-rw-r--r--") << line;
        files.insert(file);
    }
    std::set<std::string> expected { "/usr/bin/vorsel-dovoz", "/usr/share/applications/com.vorsel.dovoz.desktop",
        "/usr/share/metainfo/com.vorsel.dovoz.metainfo.xml", "/usr/share/icons/hicolor/scalable/apps/com.vorsel.dovoz.svg",
        "/usr/share/doc/vorsel-guard-desktop/copyright", "/usr/share/doc/vorsel-guard-desktop/changelog.gz",
        "/usr/share/man/man1/vorsel-dovoz.1.gz" };
    if (!bundled_server.empty()) {
        // The server with its libraries and CPU variants beside it, and the
        // note on the one library that has no call to fortify.
        expected.insert("/usr/lib/vorsel-guard-desktop/bin/llama-server");
        for (auto const& library : fs::directory_iterator(fs::path(bundled_server).parent_path()))
            if (library.path().filename().string().starts_with("lib"))
                expected.insert("/usr/lib/vorsel-guard-desktop/bin/" + library.path().filename().string());
        expected.insert("/usr/share/lintian/overrides/vorsel-guard-desktop");
    }
    std::vector<int> const sizes { 16, 24, 32, 48, 64, 128, 256, 512 };
    for (int size : sizes)
        expected.insert("/usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size)
            + "/apps/com.vorsel.dovoz.png");
    EXPECT_EQ(files, expected);

    TempDir scratch;
    auto root = unpack(scratch);
    EXPECT_EQ(::access((root / "usr/bin/vorsel-dovoz").c_str(), X_OK), 0);
    for (int size : sizes) {
        auto png = read_text(root / ("usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size)
                                        + "/apps/com.vorsel.dovoz.png"));
        EXPECT_EQ(png_size(png), std::make_pair(size, size)) << size;
    }

    auto entry = root / "usr/share/applications/com.vorsel.dovoz.desktop";
    auto validated = run("desktop-file-validate", { entry.string() });
    EXPECT_TRUE(validated.status.success()) << validated.stdout_text << validated.stderr_text;
    EXPECT_EQ(validated.stdout_text, "");
    auto entry_lines = lines_of(read_text(entry));
    for (auto const* line : { "Exec=vorsel-dovoz", "Icon=com.vorsel.dovoz", "StartupWMClass=com.vorsel.dovoz" })
        EXPECT_NE(std::find(entry_lines.begin(), entry_lines.end(), line), entry_lines.end()) << line;

    auto metadata = root / "usr/share/metainfo/com.vorsel.dovoz.metainfo.xml";
    auto checked = run("appstreamcli", { "validate", "--no-net", "--pedantic", metadata.string() });
    EXPECT_TRUE(checked.status.success()) << checked.stdout_text << checked.stderr_text;
    auto text = read_text(metadata);
    EXPECT_NE(text.find("<release version=\"0.2.0~preview.1\""), std::string::npos);
    EXPECT_NE(text.find("<launchable type=\"desktop-id\">com.vorsel.dovoz.desktop</launchable>"), std::string::npos);
}

TEST(DebianPackage, lintian_reports_no_error)
{
    auto checked = run("lintian", { "--pedantic", built_package().string() });
    std::vector<std::string> errors;
    for (auto const& line : lines_of(checked.stdout_text))
        if (line.starts_with("E: "))
            errors.push_back(line);
    EXPECT_EQ(errors, std::vector<std::string> {}) << checked.stdout_text;
    // Lintian's status says whether it ran; tags of any level make it 0 or 2.
    EXPECT_TRUE(checked.status.code() == 0 || checked.status.code() == 2) << checked.stderr_text;
    // Warnings are listed, with their reasons, where the package is described.
    std::cout << checked.stdout_text;
}

TEST(DebianPackage, the_unpacked_executable_finds_its_bundled_server_which_serves_a_model)
{
    if (bundled_server.empty())
        DOVOZ_MISSING_PEER("the package was built without a llama.cpp server (DOVOZ_BUNDLED_LLAMA_SERVER is empty)");
    TempDir scratch;
    auto root = unpack(scratch);

    // The discovery as the unpacked executable runs it, with nothing set
    // before the bundle and nothing on the PATH after it.
    std::optional<fs::path> found;
    {
        ScopedEnv env;
        env.unset("VORSEL_LLAMA_SERVER_PATH");
        env.set("PATH", (scratch.path() / "empty").string());
        auto resources = bundle_resource_dir_for(root / "usr/bin/vorsel-dovoz");
        found = discover_llama_server_binary(std::nullopt, std::nullopt, resources);
    }
    ASSERT_EQ(found, root / "usr/lib/vorsel-guard-desktop/bin/llama-server");
    // The server and every library beside it find the others in their own folder.
    for (auto const& file : fs::directory_iterator(found->parent_path())) {
        auto dynamic = run("readelf", { "-dW", file.path().string() }).stdout_text;
        EXPECT_NE(dynamic.find("Library runpath: [$ORIGIN]\n"), std::string::npos)
            << file.path().filename() << ":\n" << dynamic;
    }

    auto model = scratch.path() / "tiny.gguf";
    write_tiny_model(model, 512);
    if (HasFatalFailure())
        return;
    auto server = LlamaServerProcess::start(found->string(), model,
        { "-ngl", "0", "-c", "512", "-t", "2", "--parallel", "1" }, scratch.path() / "server.log");
    ASSERT_TRUE(server.is_ok()) << server.error_text();

    // The copyright file carries the server's licence as its source gives it.
    auto copyright = lines_of(read_text(root / "usr/share/doc/vorsel-guard-desktop/copyright"));
    auto paragraph = std::find(copyright.begin(), copyright.end(), "Files: tools/llama/node_modules/node-llama-cpp/llama/*");
    ASSERT_NE(paragraph, copyright.end());
    auto licence = std::find(paragraph, copyright.end(), "License: Expat");
    ASSERT_NE(licence, copyright.end());
    std::string shown;
    for (auto line = licence + 1; line != copyright.end() && line->starts_with(" "); ++line)
        shown += (*line == " ." ? "" : line->substr(1)) + "\n";
    auto source = read_text(bundled_licence);
    while (!source.empty() && source.back() == '\n')
        source.pop_back();
    EXPECT_EQ(shown, source + "\n");
}

TEST(DebianPackage, the_unpacked_executable_opens_its_window_with_its_icon)
{
    TempDir scratch;
    auto root = unpack(scratch);
    XServer server;
    auto error = server.start();
    ASSERT_TRUE(error.empty()) << error;
    WindowLaunch launch;
    launch.executable = root / "usr/bin/vorsel-dovoz";
    // Short: the run folder holds the sandbox's sockets, whose paths have a small limit.
    launch.dir = fs::path(DOVOZ_BINARY_DIR) / "window-test" / ("unpacked-" + std::to_string(::getpid()));
    launch.display = server.display();
    // The shipped executable carries no report; its X window and its data
    // folder's lock show that it opened and that its setup hook ran.
    launch.report = false;
    Child window;
    ASSERT_TRUE(start_window(window, launch));
    auto windows = wait_for_x_windows(server.display(), "Vorsel Doror", 1, std::chrono::seconds(60));
    ASSERT_EQ(windows.size(), 1u) << read_text(launch.dir / "window.stderr");
    auto lock = launch.dir / "data" / "com.vorsel.dovoz" / "instance.lock";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(lock) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(lock)) << read_text(launch.dir / "window.stderr");
    EXPECT_EQ(x_property(server.display(), windows[0], "WM_CLASS"),
        "WM_CLASS(STRING) = \"vorsel-dovoz\", \"com.vorsel.dovoz\"\n");
    // Width and height come first in _NET_WM_ICON.
    auto icon = x_property(server.display(), windows[0], "_NET_WM_ICON", "32c");
    EXPECT_TRUE(icon.starts_with("_NET_WM_ICON(CARDINAL) = 32, 32, ")) << icon.substr(0, 80);
    EXPECT_TRUE(window.running()) << read_text(launch.dir / "window.stderr");
    window.stop();
    if (!HasFailure())
        fs::remove_all(launch.dir);
}

TEST(DebianPackage, the_update_channel_checks_it_with_dpkg_deb_and_hands_it_to_the_opener)
{
    TempDir home;
    auto opener_log = home.path() / "opener.log";
    write_file(home.path() / "opener", "#!/bin/sh\necho \"$@\" >> '" + opener_log.string() + "'\n", true);
    auto package = built_package();
    auto bytes = read_text(package);
    FakeReleaseServer releases;
    releases.add_artifact(package.filename().string(), bytes);
    releases.set_channels({ { "app", releases.signed_entry("app", "0.2.1", 3, package.filename().string()) } });

    // The real dpkg-deb checks it; only the desktop's opener is a stand-in.
    auto harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH,
        { { "HOME", home.path().string() }, { "XDG_DATA_HOME", std::nullopt },
            { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string() },
            { "VORSEL_UPDATE_ENDPOINT", std::nullopt }, { "VORSEL_UPDATER_PUBKEY", test_update_public_key_hex() },
            { "DOVOZ_TEST_INSTALLER_CHECK", std::nullopt },
            { "DOVOZ_TEST_OPENER", (home.path() / "opener").string() } } });
    auto applied = harness->invoke("apply_channel_update_cmd",
        { { "channel", "app" }, { "endpointOverride", releases.manifest_url() } });
    ASSERT_TRUE(applied.ok) << applied.error;
    auto stored = home.path() / ".vorsel-dovoz" / "updates" / package.filename();
    EXPECT_EQ(applied.value["artifact_path"], stored.string());
    EXPECT_EQ(applied.value["signature_verified"], true);
    EXPECT_EQ(applied.value["opened"], true);
    EXPECT_EQ(read_text(stored), bytes);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (read_text(opener_log).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_text(opener_log), stored.string() + "\n");
}
