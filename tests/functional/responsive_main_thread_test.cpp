// The window's thread stays free while a command hashes model files of the
// catalogue's sizes or waits on a slow host tool of the readiness report: a
// main-thread command sent meanwhile is answered at once, and the slow
// command still answers as it always has.

#include "support/harness_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

std::filesystem::path models_dir(TempDir const& home) { return home.path() / ".vorsel-dovoz" / "models"; }

// True once the process holds the file open, that is, while it is hashing it.
bool holds_open(pid_t pid, std::filesystem::path const& file)
{
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == file)
            return true;
    }
    return false;
}

bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

std::string real_tool(char const* name)
{
    for (auto const* dir : { "/usr/bin", "/bin" }) {
        auto candidate = std::filesystem::path(dir) / name;
        if (std::filesystem::exists(candidate))
            return candidate.string();
    }
    return name;
}

struct SlowCall {
    char const* name;
    char const* command;
    Json args;
    // Which catalogue files lie on disk, as sparse files of the catalogue's sizes.
    std::vector<std::string> model_ids;
    // Whether `df` waits, before it answers, until the test lets it go on.
    bool slow_df;
    std::function<void(HarnessProcess::Reply const&)> check;
};

bool is_digest(Json const& value)
{
    return value.is_string() && value.get<std::string>().size() == 64
        && value.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

TEST(ResponsiveMainThread, a_main_command_is_answered_at_once_while_model_files_are_hashed_or_host_tools_run)
{
    std::vector<SlowCall> const calls {
        { "listing with both files hashed", "list_model_artifacts", { { "verifyHashes", true } },
            { "vorsel-guard-agent-1.7b", "vorsel-guard-4b" }, false,
            [](HarnessProcess::Reply const& reply) {
                ASSERT_TRUE(reply.ok) << reply.error;
                ASSERT_EQ(reply.value.size(), 2u);
                for (auto const& entry : reply.value) {
                    // Zeros are not the model: each digest is computed, and differs.
                    EXPECT_EQ(entry["status"], "hash_mismatch") << entry["model_id"];
                    EXPECT_TRUE(is_digest(entry["verified_sha256"])) << entry["model_id"];
                }
            } },
        { "checksum of the agent file", "verify_model_checksum", { { "modelId", "vorsel-guard-agent-1.7b" } },
            { "vorsel-guard-agent-1.7b" }, false,
            [](HarnessProcess::Reply const& reply) {
                EXPECT_FALSE(reply.ok);
                EXPECT_EQ(reply.error.rfind("SHA-256 verification failed: expected ", 0), 0u) << reply.error;
            } },
        { "readiness with a slow df", "get_system_readiness", Json::object(), {}, true,
            [](HarnessProcess::Reply const& reply) {
                ASSERT_TRUE(reply.ok) << reply.error;
                EXPECT_GT(reply.value["available_disk_bytes"].get<std::uint64_t>(), 0u);
            } },
    };

    for (auto const& call : calls) {
        SCOPED_TRACE(call.name);
        TempDir home;
        TempDir tools;
        auto started_marker = tools.path() / "df-started";
        auto release_marker = tools.path() / "df-release";
        std::map<std::string, std::optional<std::string>> environment { { "HOME", home.path().string() },
            { "XDG_DATA_HOME", std::nullopt }, { "VORSEL_AGENT_GGUF_PATH", std::nullopt },
            { "VORSEL_DOVOZ_4B_GGUF_PATH", std::nullopt }, { "VORSEL_DOVOZ_PROJECT_DIR", std::nullopt } };
        if (call.slow_df) {
            write_file(tools.path() / "df",
                "#!/bin/sh\n: > '" + started_marker.string() + "'\n"
                    "tries=0\nwhile [ ! -e '" + release_marker.string() + "' ] && [ $tries -lt 1200 ]; do\n"
                    "  sleep 0.05; tries=$((tries + 1))\ndone\nexec " + real_tool("df") + " \"$@\"\n",
                true);
            environment["PATH"] = tools.path().string() + ":" + std::getenv("PATH");
        }
        auto harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH, environment });

        // The catalogue's own names and sizes.
        auto catalogue = harness->invoke("list_model_artifacts", { { "verifyHashes", false } });
        ASSERT_TRUE(catalogue.ok) << catalogue.error;
        std::vector<std::filesystem::path> files;
        std::filesystem::create_directories(models_dir(home));
        for (auto const& entry : catalogue.value) {
            if (std::find(call.model_ids.begin(), call.model_ids.end(), entry["model_id"]) == call.model_ids.end())
                continue;
            files.push_back(models_dir(home) / entry["filename"].get<std::string>());
            write_file(files.back(), "");
            std::filesystem::resize_file(files.back(), entry["expected_bytes"].get<std::uintmax_t>());
        }

        auto slow = std::async(std::launch::async, [&] { return harness->invoke(call.command, call.args); });
        auto under_way = [&] {
            if (call.slow_df)
                return std::filesystem::exists(started_marker);
            for (auto const& file : files)
                if (holds_open(harness->pid(), file))
                    return true;
            return false;
        };
        ASSERT_TRUE(wait_until(under_way, 10s)) << call.command << " never started its slow part";

        // Each answer comes while the slow command is still at work, so it
        // was not queued behind it. The slow df waits for the test to let it
        // go on; hashing files of the catalogue's sizes outlasts a few
        // round trips by far.
        for (int i = 0; i < 3; ++i) {
            auto settings = harness->invoke("get_settings");
            EXPECT_TRUE(settings.ok) << settings.error;
            EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "get_settings " << i << " came after "
                                                                      << call.command << " had answered";
        }
        if (call.slow_df)
            write_file(release_marker, "");

        call.check(slow.get());
    }
}
