/*
 * Runs the harness program as a child process and checks what a caller sees from outside: its HTTP
 * answers, its event stream, its socket, its data folder and its exit status. The fixture tests
 * begin with a running harness, and each call carries the port and key read from that process, so
 * they must be read again after a restart. Where raw bytes, headers or a stream matter, a plain
 * httplib client replaces the fixture's helpers. The HarnessStart tests launch the process
 * themselves, because one inspects its printed line and the other needs its cleanup to report a
 * failure.
 */
#include "support/harness_fixture.h"

#include "platform/process.h"
#include "support/golden.h"
#include "support/required_peers.h"
#include "support/window_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

using Harness = HarnessInFreshHome;

} // namespace

TEST_F(Harness, answers_the_identity_documents_byte_for_byte)
{
    // std::pair decays the literals to char const*, so both entries have one type although the
    // texts differ in length; the braced list would not compile otherwise.
    for (auto const& [command, golden] : { std::pair { "get_app_identity", "app_identity.json" },
             std::pair { "get_benchmark_report", "benchmark_report.json" } }) {
        auto body = harness->post_invoke(std::string("{\"cmd\":\"") + command + "\",\"args\":{}}", harness->key());
        ASSERT_TRUE(body.ok) << body.error;
        // The envelope holds the dispatcher's own compact text.
        EXPECT_EQ(body.value.dump(), Json::parse(read_golden("app/golden/" + std::string(golden))).dump());
    }
    // The loop compares parsed and re-dumped JSON, which hides whitespace. This second call
    // splices the golden text in unparsed, so a single extra space in the answer fails it.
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
    // Names match whole and by case: the trailing space of the first entry survives into its
    // message, hence the two spaces before "not found".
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
        // A refused command is still an answered request: the failure lies in the envelope, while
        // the HTTP status stays 200. Only the key check below gives 403.
        EXPECT_EQ(reply.http_status, 200);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, error);
    }
}

TEST_F(Harness, a_missing_or_wrong_key_gets_403)
{
    auto const body = std::string(R"({"cmd":"get_app_identity","args":{}})");
    auto wrong = harness->key();
    // Swaps the last character for one that surely differs, so the key keeps its length and is
    // wrong in one place: an ending of "0" becomes "1", any other becomes "0".
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    for (auto const& key : std::vector<std::optional<std::string>> { std::nullopt, std::string(), wrong }) {
        auto reply = harness->post_invoke(body, key);
        EXPECT_EQ(reply.http_status, 403);
        EXPECT_FALSE(reply.ok);
    }
    httplib::Client client("127.0.0.1", harness->port());
    for (auto const& key : std::vector<std::optional<std::string>> { std::nullopt, std::string(), wrong }) {
        httplib::Headers headers;
        // nullopt sends no header at all, while the empty string sends the header without a value;
        // both must be refused.
        if (key)
            headers.emplace("X-Bridge-Key", *key);
        auto events = client.Get("/events", headers);
        ASSERT_TRUE(events) << httplib::to_string(events.error());
        EXPECT_EQ(events->status, 403);
    }
}

TEST_F(Harness, builds_the_data_directory_owner_only_from_the_environment)
{
    auto dir = home.path() / ".local" / "share" / "com.vorsel.dovoz";
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    // st_mode also carries the file type (such a directory reads 040700), so the mask leaves just
    // the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Harness, listens_on_the_loopback_address_with_the_systems_largest_backlog)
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
    std::string state, received, backlog, local;
    fields >> state >> received >> backlog >> local;
    EXPECT_EQ(state, "LISTEN");
    // On the loopback address only.
    EXPECT_EQ(local, "127.0.0.1:" + std::to_string(harness->port())) << output;
    // The kernel cuts a listen backlog down to somaxconn, so equality shows that the harness asked
    // for at least that much.
    std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
    std::string system_maximum;
    somaxconn >> system_maximum;
    EXPECT_EQ(backlog, system_maximum);
}

TEST_F(Harness, serves_an_event_stream_that_opens_with_the_subscribed_comment)
{
    httplib::Client client("127.0.0.1", harness->port());
    client.set_read_timeout(std::chrono::seconds(30));
    std::string content_type;
    std::string received;
    // The first block alone; returning false then ends the stream.
    (void)client.Get(
        "/events", { { "X-Bridge-Key", harness->key() } },
        [&](httplib::Response const& response) {
            content_type = response.get_header_value("Content-Type");
            return response.status == 200;
        },
        [&](char const* data, std::size_t length) {
            received.append(data, length);
            return received.find("\n\n") == std::string::npos;
        });
    EXPECT_TRUE(content_type.starts_with("text/event-stream")) << content_type;
    EXPECT_EQ(received, ": subscribed\n\n");
}

// Each ending uses up the process, so start() must supply a new one before the next way is tried.
TEST_F(Harness, ends_with_status_0_on_sigterm_sigint_and_the_end_of_standard_input)
{
    EXPECT_EQ(harness->signal_and_wait(SIGTERM), 0);
    start();
    EXPECT_EQ(harness->signal_and_wait(SIGINT), 0);
    start();
    EXPECT_EQ(harness->close_stdin_and_wait(), 0);
}

TEST(HarnessStart, prints_one_line_with_its_port_and_key)
{
    // Standard input is the null device, so the harness ends at once after its line.
    TempDir home;
    // The child gets only these variables, so no XDG_DATA_HOME of the caller can lead it out of
    // the temporary home.
    std::vector<std::string> env { "HOME=" + home.path().string() };
    if (auto const* path = std::getenv("PATH"))
        env.push_back(std::string("PATH=") + path);
    Child harness;
    ASSERT_TRUE(harness.start({ DOVOZ_HARNESS_PATH }, env, home.path() / "harness"));
    auto status = harness.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << "the harness did not end at the end of its input";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_text(home.path() / "harness.stderr");
    auto printed = read_text(home.path() / "harness.stdout");
    // regex_match must cover the whole output, so a second line or a missing newline fails as
    // well.
    EXPECT_TRUE(std::regex_match(printed, std::regex(R"(\{"port":[1-9][0-9]*,"key":"[0-9a-f]{64}"\}\n)"))) << printed;
}

namespace {

// The harness object must be destroyed inside this function, since its destructor reports the
// failure the caller expects. It is declared after home and so goes first, while the folder still
// exists.
void start_a_harness_that_is_killed_behind_its_back()
{
    TempDir home;
    auto harness = HarnessProcess::start(
        { DOVOZ_HARNESS_PATH, { { "HOME", home.path().string() }, { "XDG_DATA_HOME", std::nullopt } } });
    ::kill(harness->pid(), SIGKILL);
}

} // namespace

TEST(HarnessStart, a_harness_that_ends_with_any_status_but_0_fails_the_test)
{
    // 137 is 128 plus 9, the number of SIGKILL. The macro wants exactly one non-fatal failure
    // whose text contains this sentence.
    EXPECT_NONFATAL_FAILURE(start_a_harness_that_is_killed_behind_its_back(), "dovoz-harness ended with status 137");
}
