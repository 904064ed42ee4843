#pragma once
// The real llama.cpp server, built by scripts/build_llama_server.sh and named
// by DOVOZ_REAL_LLAMA_SERVER, the tiny model file tests write for it
// (tests/fakes/make_tiny_gguf.py), and the server run on its own as an
// OpenAI-compatible peer on a free loopback port. One owner thread.

#include "platform/process.h"
#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dovoz::testing {

// The built server, or nullptr when DOVOZ_REAL_LLAMA_SERVER names none.
[[nodiscard]] char const* real_llama_server();

// Writes the tiny model; a test failure when the writer fails.
void write_tiny_model(std::filesystem::path const& model, std::uint32_t context);

class LlamaServerProcess {
public:
    // Serves model on a free port with these arguments besides the model,
    // address and port, and waits until the server on the port is healthy
    // and serves this model (a port lost to another process is tried again
    // with a new one); the error carries the end of the server's log. The
    // environment holds only the test marks and OMP_WAIT_POLICY=PASSIVE.
    static Result<std::unique_ptr<LlamaServerProcess>> start(std::string const& binary,
        std::filesystem::path const& model, std::vector<std::string> const& arguments,
        std::filesystem::path const& log);
    // Stops it (SIGTERM, then SIGKILL).
    ~LlamaServerProcess();

    LlamaServerProcess(LlamaServerProcess const&) = delete;
    LlamaServerProcess& operator=(LlamaServerProcess const&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // The process started: the server, or what runs it (an emulator).
    [[nodiscard]] int pid() const { return m_process->pid(); }
    // "http://127.0.0.1:PORT/v1", the OpenAI-compatible base URL.
    [[nodiscard]] std::string base_url() const;
    // Ends it at once, as a crash would.
    void kill();

private:
    LlamaServerProcess() = default;
    static Result<std::unique_ptr<LlamaServerProcess>> start_once(std::string const& binary,
        std::filesystem::path const& model, std::vector<std::string> const& arguments,
        std::filesystem::path const& log, bool& ended_at_start);

    std::unique_ptr<ChildProcess> m_process;
    std::uint16_t m_port { 0 };
    std::string m_mark;
};

} // namespace dovoz::testing
