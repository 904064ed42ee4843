/*
 * Runs a llama.cpp server as a child process for tests and takes its whole process tree down
 * afterwards. Starting picks a port, spawns the child with a fresh mark in its environment, then
 * alternates between checking that the child still lives and asking the port which model it
 * serves. The object exists before the child does, so every failed attempt is cleaned up by the
 * same destructor as a finished test.
 */
#include "support/real_llama_server.h"

#include "engine/llama_slot.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include "platform/json.h"
#include "support/process_tree.h"
#include "support/temp_dir.h"

namespace dovoz::testing {

using namespace std::chrono_literals;

char const* real_llama_server()
{
    char const* binary = std::getenv("DOVOZ_REAL_LLAMA_SERVER");
    // A path that is set but does not exist is treated like an unset one, so callers have just
    // nullptr to test for.
    return binary && std::filesystem::exists(binary) ? binary : nullptr;
}

void write_tiny_model(std::filesystem::path const& model, std::uint32_t context)
{
    ProcessOptions writer;
    writer.executable = "python3";
    writer.arguments = { std::string(DOVOZ_SOURCE_DIR) + "/tests/fakes/make_tiny_gguf.py", model.string(),
        "--context", std::to_string(context) };
    writer.environment = current_environment();
    auto written = run_and_capture(writer);
    // A fatal assertion returns from this function only; the calling test goes on unless it checks
    // for the failure itself.
    ASSERT_TRUE(written.is_ok() && written.value().status.success())
        << (written.is_ok() ? written.value().stderr_text : written.error_text());
}

namespace {

// Whether the server on port serves model: another test's server may hold a
// port that ours then fails to bind.
bool serves_model(std::uint16_t port, std::filesystem::path const& model)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1s);
    client.set_read_timeout(15s);
    auto health = client.Get("/health");
    if (!health || health->status != 200)
        return false;
    auto props = client.Get("/props");
    if (!props || props->status != 200)
        return false;
    // With exceptions turned off, a malformed body gives a value that is not an object. That test
    // must come first, because value() throws on anything else.
    auto served = Json::parse(props->body, nullptr, false);
    return served.is_object() && served.value("model_path", "") == model.string();
}

} // namespace

Result<std::unique_ptr<LlamaServerProcess>> LlamaServerProcess::start(std::string const& binary,
    std::filesystem::path const& model, std::vector<std::string> const& arguments, std::filesystem::path const& log)
{
    // The port was free a moment before the server binds it; when another
    // process takes it in between, the server ends at once and a new port
    // is tried.
    Error last_error("");
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool ended_at_start = false;
        auto started = start_once(binary, model, arguments, log, ended_at_start);
        // Only a child that ended early is worth a new port. Other errors, including the 60 s
        // timeout, leave the flag false and are returned at once.
        if (started.is_ok() || !ended_at_start)
            return started;
        last_error = started.release_error();
    }
    return last_error;
}

Result<std::unique_ptr<LlamaServerProcess>> LlamaServerProcess::start_once(std::string const& binary,
    std::filesystem::path const& model, std::vector<std::string> const& arguments, std::filesystem::path const& log,
    bool& ended_at_start)
{
    std::unique_ptr<LlamaServerProcess> server(new LlamaServerProcess());
    server->m_port = TRY(allocate_loopback_port());

    // Truncated on each attempt, so the log text in an error belongs to that attempt alone.
    UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!log_fd.valid())
        return Error("cannot write the server's log: " + std::string(std::strerror(errno)));
    ProcessOptions options;
    options.executable = binary;
    options.arguments
        = { "-m", model.string(), "--host", "127.0.0.1", "--port", std::to_string(server->m_port), "--no-webui" };
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    // Its threads sleep at their barriers instead of spinning: beside a whole
    // test suite on the same cores, spinning threads wait on each other.
    server->m_mark = new_peer_mark();
    options.environment = marked_environment_entries(server->m_mark);
    options.environment.push_back("OMP_WAIT_POLICY=PASSIVE");
    options.stderr_target = StreamTarget::to_fd(log_fd.get());
    server->m_process = TRY(ChildProcess::spawn(options));

    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked before the port is asked, so a child that failed to bind is reported at once
        // with its log instead of being waited for until the deadline.
        auto ended = server->m_process->try_wait();
        if (ended.is_ok() && ended.value()) {
            ended_at_start = true;
            return Error("llama-server ended at start (" + ended.value()->to_string() + "): " + read_text(log));
        }
        // A healthy answer is not enough: if another server holds the port with a different model
        // file, its model_path differs and the loop goes on to notice that our child has ended.
        if (serves_model(server->m_port, model))
            return server;
        std::this_thread::sleep_for(20ms);
    }
    return Error("llama-server was not healthy within 60 s: " + read_text(log));
}

LlamaServerProcess::~LlamaServerProcess()
{
    // Null when the attempt failed before or during the spawn.
    if (m_process)
        (void)m_process->stop(5s);
    // The mark is empty if no port or log file could be had, and then no child was started.
    // Otherwise the sweep by mark also finds descendants that stopping the direct child left
    // behind.
    if (!m_mark.empty()) {
        auto left = kill_tree(m_mark);
        EXPECT_TRUE(left.empty()) << "llama-server's processes outlived it: " << ::testing::PrintToString(left);
    }
}

std::string LlamaServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1"; }

void LlamaServerProcess::kill()
{
    // The process handle and the mark are kept, so the destructor still sweeps up whatever the
    // killed process leaves.
    if (m_process)
        (void)m_process->kill();
}

} // namespace dovoz::testing
