#include "support/harness_fixture.h"

#include "platform/process.h"
#include "support/golden.h"
#include "support/required_peers.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

using Harness = HarnessInFreshHome;

} // namespace

TEST_F(Harness, answers_the_identity_documents_byte_for_byte)
{
    for (auto const& [command, golden] : { std::pair { "get_app_identity", "app_identity.json" },
             std::pair { "get_benchmark_report", "benchmark_report.json" } }) {
        auto body = harness->post_invoke(std::string("{\"cmd\":\"") + command + "\",\"args\":{}}", harness->key());
        ASSERT_TRUE(body.ok) << body.error;
        // The envelope holds the dispatcher's own compact text.
        EXPECT_EQ(body.value.dump(), Json::parse(read_golden("app/golden/" + std::string(golden))).dump());
    }
    httplib::Client client("127.0.0.1", harness->port());
    auto raw = client.Post("/invoke", { { "X-Bridge-Key", harness->key() } },
        R"({"cmd":"get_benchmark_report","args":{}})", "application/json");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->body, "{\"ok\":true,\"value\":" + read_golden("app/golden/benchmark_report.json") + "}");
}

TEST_F(Harness, refuses_unknown_names_and_bad_arguments_before_the_handler)
{
    struct Case {
        char const* command;
        Json args;
        std::string error;
    };
    for (auto const& [command, args, error] : std::vector<Case> {
             { "get_app_identity ", Json::object(), "Command get_app_identity  not found" },
             { "Get_App_Identity", Json::object(), "Command Get_App_Identity not found" },
             { "verify_model_checksum", Json::object(),
                 "invalid args `modelId` for command `verify_model_checksum`: command verify_model_checksum missing "
                 "required key modelId" },
             // A task command answers its argument errors from the task, the same way.
             { "load_engine_model", Json { { "slotId", 7 } },
                 "invalid args `slotId` for command `load_engine_model`: invalid type: integer `7`, expected a "
                 "string" },
         }) {
        auto reply = harness->invoke(command, args);
        EXPECT_EQ(reply.http_status, 200);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, error);
    }
}

TEST_F(Harness, a_missing_or_wrong_key_gets_403)
{
    auto const body = std::string(R"({"cmd":"get_app_identity","args":{}})");
    auto wrong = harness->key();
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    for (auto const& key : std::vector<std::optional<std::string>> { std::nullopt, std::string(), wrong }) {
        auto reply = harness->post_invoke(body, key);
        EXPECT_EQ(reply.http_status, 403);
        EXPECT_FALSE(reply.ok);
    }
    httplib::Client client("127.0.0.1", harness->port());
    auto events = client.Get("/events", { { "X-Bridge-Key", wrong } });
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 403);
}

TEST_F(Harness, builds_the_data_directory_owner_only_from_the_environment)
{
    auto dir = home.path() / ".local" / "share" / "com.vorsel.dovoz";
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Harness, listens_with_the_systems_largest_backlog)
{
    // ss shows a listening socket's backlog in its Send-Q column. That ss
    // runs at all is checked apart, so an empty listing is a failure.
    ProcessOptions ss;
    ss.executable = "ss";
    ss.arguments = { "-ltnH", "sport = :" + std::to_string(harness->port()) };
    ss.environment = current_environment();
    auto listed = run_and_capture(ss);
    if (listed.is_error())
        DOVOZ_MISSING_PEER("ss (package iproute2) cannot run: " + listed.error_text() + "; scripts/setup.sh installs it");
    ASSERT_TRUE(listed.value().status.success()) << listed.value().stderr_text;
    auto const& output = listed.value().stdout_text;
    ASSERT_FALSE(output.empty()) << "ss lists no listening socket on the harness's port " << harness->port();
    std::istringstream fields(output);
    std::string state, received, backlog;
    fields >> state >> received >> backlog;
    EXPECT_EQ(state, "LISTEN");
    std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
    std::string system_maximum;
    somaxconn >> system_maximum;
    EXPECT_EQ(backlog, system_maximum);
}

TEST_F(Harness, serves_an_event_stream)
{
    auto stream = harness->subscribe();
    EXPECT_FALSE(stream->next(std::chrono::milliseconds(50)).has_value());
}

TEST_F(Harness, ends_on_sigterm_and_on_the_end_of_standard_input)
{
    EXPECT_EQ(harness->signal_and_wait(SIGTERM), 0);
    auto second = HarnessProcess::start({ DOVOZ_HARNESS_PATH, { { "HOME", home.path().string() } } });
    EXPECT_EQ(second->close_stdin_and_wait(), 0);
}
