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

#include "support/temp_dir.h"

namespace dovoz::testing {

using namespace std::chrono_literals;

char const* real_llama_server()
{
    char const* binary = std::getenv("DOVOZ_REAL_LLAMA_SERVER");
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
    ASSERT_TRUE(written.is_ok() && written.value().status.success())
        << (written.is_ok() ? written.value().stderr_text : written.error_text());
}

Result<std::unique_ptr<LlamaServerProcess>> LlamaServerProcess::start(std::string const& binary,
    std::filesystem::path const& model, std::vector<std::string> const& arguments, std::filesystem::path const& log)
{
    std::unique_ptr<LlamaServerProcess> server(new LlamaServerProcess());
    server->m_port = TRY(allocate_loopback_port());

    UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!log_fd.valid())
        return Error("cannot write the server's log: " + std::string(std::strerror(errno)));
    ProcessOptions options;
    options.executable = binary;
    options.arguments
        = { "-m", model.string(), "--host", "127.0.0.1", "--port", std::to_string(server->m_port), "--no-webui" };
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.stderr_target = StreamTarget::to_fd(log_fd.get());
    server->m_process = TRY(ChildProcess::spawn(options));

    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto ended = server->m_process->try_wait();
        if (ended.is_ok() && ended.value())
            return Error("llama-server ended at start (" + ended.value()->to_string() + "): " + read_text(log));
        httplib::Client client("127.0.0.1", server->m_port);
        client.set_connection_timeout(1s);
        if (auto health = client.Get("/health"); health && health->status == 200)
            return server;
        std::this_thread::sleep_for(20ms);
    }
    return Error("llama-server was not healthy within 60 s: " + read_text(log));
}

LlamaServerProcess::~LlamaServerProcess()
{
    if (m_process)
        (void)m_process->stop(5s);
}

std::string LlamaServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1"; }

void LlamaServerProcess::kill()
{
    if (m_process)
        (void)m_process->kill();
}

} // namespace dovoz::testing
