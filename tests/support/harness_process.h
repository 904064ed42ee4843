#pragma once
// Starts build/dovoz-harness as a child process and talks to it over loopback,
// as the interface would: commands through /invoke, events through /events.

#include "platform/json.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace dovoz::testing {

class HarnessProcess {
public:
    struct Options {
        std::filesystem::path executable;
        // Variables set (or, with an empty optional, removed) over the test's own environment.
        std::map<std::string, std::optional<std::string>> environment;
        // Where the process's standard error goes (appended); inherited when empty.
        std::filesystem::path stderr_file {};
    };

    struct Reply {
        int http_status { 0 };
        bool ok { false };
        Json value;
        std::string error;
    };

    // A live subscription to /events; next() waits for the next event envelope.
    class EventStream {
    public:
        virtual ~EventStream() = default;
        virtual std::optional<Json> next(std::chrono::milliseconds wait) = 0;
    };

    // Starts the harness and reads its first line; throws when it does not
    // come up within 20 s, also when it prints nothing at all.
    static std::unique_ptr<HarnessProcess> start(Options options);
    ~HarnessProcess();

    Reply invoke(std::string const& command, Json const& args = Json::object());
    // The raw exchange, for tests of the bridge itself.
    Reply post_invoke(std::string const& body, std::optional<std::string> key);
    std::unique_ptr<EventStream> subscribe();

    // Ends the process by closing its standard input, or with a signal, and
    // returns its exit status (or -1 when it did not end in time). A process
    // the test leaves running is ended by the destructor, which fails the
    // test when it does not end with status 0 (in the sanitizer build a leak
    // report ends it with another).
    int close_stdin_and_wait(std::chrono::milliseconds wait = std::chrono::seconds(10));
    int signal_and_wait(int signal, std::chrono::milliseconds wait = std::chrono::seconds(10));

    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] std::string const& key() const { return m_key; }

private:
    HarnessProcess() = default;
    int wait_for_exit(std::chrono::milliseconds wait);

    pid_t m_pid { -1 };
    int m_stdin { -1 };
    int m_port { 0 };
    std::string m_key;
    std::filesystem::path m_stderr_file;
    bool m_exited { false };
    // The environment entry the harness and all it starts carry.
    std::string m_mark;
};

} // namespace dovoz::testing
