/*
 * Runs the harness as a child process that is asked to finish by closing its standard input.
 * start() spawns it and reads one JSON line from its standard output; the port and key in that
 * line serve all later loopback requests. Commands are single HTTP exchanges, while a subscription
 * keeps a reader thread that queues events for next(). wait_for_exit collects the exit status and
 * sets m_exited, which tells the destructor that there is nothing left to end. The mark in the
 * child's environment then leads the destructor to processes left behind.
 */
#include "support/harness_process.h"

#include "support/process_tree.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace dovoz::testing {

namespace {

// Goes through a map so that each name occurs once: with HOME=/root inherited and HOME=/tmp/x
// given, only HOME=/tmp/x comes out.
std::vector<std::string> build_environment(std::map<std::string, std::optional<std::string>> const& overrides)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (auto const& [name, value] : overrides) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> out;
    for (auto const& [name, value] : variables)
        out.push_back(name + "=" + value);
    return out;
}

// The first line on fd. The deadline holds while the harness prints
// nothing: each read waits only as long as is left.
std::string read_line(int fd, std::chrono::milliseconds wait)
{
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::string why = "within " + std::to_string(wait.count()) + " ms";
    for (;;) {
        // Rounded down to whole milliseconds, so with less than 1 ms left the wait is over.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd pending { fd, POLLIN, 0 };
        int ready = ::poll(&pending, 1, static_cast<int>(left.count()));
        // A signal only interrupts the poll; the next round works out the time left anew, so
        // signals do not lengthen the wait.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        // One byte at a time stops exactly at the line break, with no surplus to hand on.
        char c;
        auto got = ::read(fd, &c, 1);
        if (got == 1) {
            if (c == '\n')
                return line;
            line.push_back(c);
        } else if (got == 0) {
            why = "before its standard output closed";
            break;
        } else if (errno != EINTR) {
            why = std::string("before a read failed: ") + std::strerror(errno);
            break;
        }
    }
    throw std::runtime_error("harness did not print its first line " + why + "; got: " + line);
}

// How long a harness may take to end: the sanitizer build's leak check
// comes on top of the exit hook.
constexpr std::chrono::seconds exit_wait { 30 };

// The end of the harness's standard error when it went to a file (else it
// is in the test's own output already).
std::string stderr_tail(std::filesystem::path const& file)
{
    if (file.empty())
        return {};
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto all = text.str();
    constexpr std::size_t shown = 8192;
    // Of a 10000-byte file the last 8192 bytes are shown; a shorter one is shown whole.
    return "; its standard error ends:\n" + (all.size() > shown ? all.substr(all.size() - shown) : all);
}

// Reads /events on a thread of its own and hands complete events over through a queue. The
// constructor returns only once the server has confirmed the subscription, so a test can
// subscribe, send a command and then wait for its event.
class SseStream final : public HarnessProcess::EventStream {
public:
    SseStream(int port, std::string key)
        : m_client("127.0.0.1", port)
    {
        // The stream may be silent for long between events, and a read timeout would end it.
        m_client.set_read_timeout(std::chrono::hours(1));
        m_thread = std::thread([this, key] {
            httplib::Headers headers { { "X-Bridge-Key", key } };
            std::string buffer;
            m_client.Get("/events", headers, [&](char const* data, std::size_t length) {
                // Chunks need not match events. If "data: {" arrives first and "}" with the blank
                // line later, the first chunk yields nothing and the second completes one event.
                buffer.append(data, length);
                std::size_t end;
                while ((end = buffer.find("\n\n")) != std::string::npos) {
                    auto block = buffer.substr(0, end);
                    buffer.erase(0, end + 2);
                    std::lock_guard lock(m_mutex);
                    // A line that begins with a colon is a comment in an event stream; this one
                    // serves as the confirmation the constructor waits for. Blocks of other kinds
                    // are dropped.
                    if (block.rfind(": subscribed", 0) == 0)
                        m_subscribed = true;
                    else if (block.rfind("data: ", 0) == 0)
                        m_events.push_back(Json::parse(block.substr(6)));
                    m_wake.notify_all();
                }
                return true;
            });
            // Reached however the request ends, also when it never connected, so that waiters wake
            // at once instead of sitting out their time.
            std::lock_guard lock(m_mutex);
            m_ended = true;
            m_wake.notify_all();
        });
        std::unique_lock lock(m_mutex);
        if (!m_wake.wait_for(lock, std::chrono::seconds(10), [this] { return m_subscribed || m_ended; })
            || !m_subscribed) {
            // The reader takes m_mutex to set m_ended, so joining it with the lock held would
            // deadlock. The join has to happen here because the destructor does not run for a
            // constructor that throws, and destroying a joinable thread ends the program.
            lock.unlock();
            m_client.stop();
            m_thread.join();
            throw std::runtime_error("event subscription did not start");
        }
    }

    ~SseStream() override
    {
        // Closing the socket ends the reader's blocking read.
        m_client.stop();
        m_thread.join();
    }

    std::optional<Json> next(std::chrono::milliseconds wait) override
    {
        std::unique_lock lock(m_mutex);
        // Events queued before the stream ended are still handed out; nullopt means that time ran
        // out or that the stream ended with the queue empty.
        if (!m_wake.wait_for(lock, wait, [this] { return !m_events.empty() || m_ended; }) || m_events.empty())
            return std::nullopt;
        auto event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }

private:
    httplib::Client m_client;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Json> m_events; // Guarded by m_mutex.
    bool m_subscribed { false }; // Guarded by m_mutex.
    bool m_ended { false };      // Guarded by m_mutex.
    std::thread m_thread;
};

} // namespace

std::unique_ptr<HarnessProcess> HarnessProcess::start(Options options)
{
    // Close-on-exec, so that no other program the test starts keeps the
    // harness's standard input open (its end would then never come); the
    // copies made for the harness as its 0 and 1 stay open in it.
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    auto stderr_path = options.stderr_file.string();
    if (!stderr_path.empty())
        posix_spawn_file_actions_addopen(
            &actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);

    auto environment = build_environment(options.environment);
    // Everything the harness starts inherits the mark, so that the
    // destructor finds what outlives it.
    std::unique_ptr<HarnessProcess> process(new HarnessProcess);
    process->m_mark = new_peer_mark();
    for (auto& entry : marked_environment_entries(process->m_mark)) {
        // Keeps the equals sign, so that for an entry "A=1" an inherited "A=0" is removed but
        // "AB=0" stays. Without the removal the name would occur twice.
        auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(environment, [&](auto const& e) { return e.starts_with(name); });
        environment.push_back(std::move(entry));
    }
    std::vector<char*> envp;
    // These pointers lead into the strings of environment, which must not change from here until
    // the spawn.
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    auto path = options.executable.string();
    char* argv[] = { path.data(), nullptr };

    int rc = posix_spawn(&process->m_pid, path.c_str(), &actions, nullptr, argv, envp.data());
    // The child has its own copies of its pipe ends. If the write end of its output stayed open
    // here, read_line would never see the output close when the harness dies.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        throw std::runtime_error("cannot start " + path);
    }
    process->m_stdin = in_pipe[1];
    process->m_stderr_file = options.stderr_file;

    std::string line;
    try {
        line = read_line(out_pipe[0], std::chrono::seconds(20));
    } catch (...) {
        // A harness that refuses to start is the caller's to judge, not the destructor's.
        ::close(out_pipe[0]);
        // Gives the harness a chance to end by itself before it is killed, and collects its status
        // either way when it can.
        if (process->close_stdin_and_wait(std::chrono::seconds(5)) == -1) {
            ::kill(process->m_pid, SIGKILL);
            process->wait_for_exit(std::chrono::seconds(5));
        }
        // Keeps the destructor, which runs as the exception leaves, from failing the test over the
        // exit status; it still kills what carries the mark.
        process->m_exited = true;
        throw;
    }
    ::close(out_pipe[0]);
    // A line that is not JSON or lacks port or key throws here, and the destructor of process then
    // ends the harness.
    auto hello = Json::parse(line);
    process->m_port = hello.at("port").get<int>();
    process->m_key = hello.at("key").get<std::string>();
    return process;
}

HarnessProcess::~HarnessProcess()
{
    // A harness that the test did not end itself must end cleanly now: with
    // status 0, which in the sanitizer build also means no leak was found.
    if (!m_exited && m_pid > 0) {
        auto status = close_stdin_and_wait(exit_wait);
        if (status == -1) {
            ::kill(m_pid, SIGKILL);
            wait_for_exit(std::chrono::seconds(5));
            ADD_FAILURE() << "dovoz-harness did not end within " << exit_wait.count()
                          << " s of its standard input closing" << stderr_tail(m_stderr_file);
        } else if (status != 0) {
            ADD_FAILURE() << "dovoz-harness ended with status " << status << stderr_tail(m_stderr_file);
        }
    }
    // Still open when the harness was ended by a signal; close_stdin_and_wait leaves -1 here.
    if (m_stdin >= 0)
        ::close(m_stdin);
    // What it started and left running (a child that its end did not take
    // with it) goes before the test's folders do.
    if (!m_mark.empty()) {
        auto left = kill_tree(m_mark);
        EXPECT_TRUE(left.empty()) << "processes of dovoz-harness outlived SIGKILL: " << ::testing::PrintToString(left);
    }
}

HarnessProcess::Reply HarnessProcess::post_invoke(std::string const& body, std::optional<std::string> key)
{
    // Each call has a client of its own. Without a key the header is left out altogether, which
    // differs from sending an empty one.
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(std::chrono::minutes(5));
    httplib::Headers headers;
    if (key)
        headers.emplace("X-Bridge-Key", *key);
    auto result = client.Post("/invoke", headers, body, "application/json");
    if (!result)
        throw std::runtime_error("invoke request failed: " + httplib::to_string(result.error()));
    Reply reply;
    reply.http_status = result->status;
    // Parsed without exceptions: for a body that is not a JSON object the reply keeps its HTTP
    // status, with ok false and the rest empty.
    auto parsed = Json::parse(result->body, nullptr, false);
    if (parsed.is_object()) {
        reply.ok = parsed.value("ok", false);
        if (parsed.contains("value"))
            reply.value = parsed["value"];
        if (parsed.contains("error") && parsed["error"].is_string())
            reply.error = parsed["error"].get<std::string>();
    }
    return reply;
}

HarnessProcess::Reply HarnessProcess::invoke(std::string const& command, Json const& args)
{
    Json body = Json::object();
    body["cmd"] = command;
    body["args"] = args;
    return post_invoke(body.dump(), m_key);
}

std::unique_ptr<HarnessProcess::EventStream> HarnessProcess::subscribe()
{
    return std::make_unique<SseStream>(m_port, m_key);
}

// Polls every 10 ms without blocking. Once a status has been collected the child is gone, so a
// further call runs out its time and returns -1.
int HarnessProcess::wait_for_exit(std::chrono::milliseconds wait)
{
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        auto rc = ::waitpid(m_pid, &status, WNOHANG);
        if (rc == m_pid) {
            m_exited = true;
            // Death by a signal is reported as shells do it: SIGKILL, number 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

int HarnessProcess::close_stdin_and_wait(std::chrono::milliseconds wait)
{
    if (m_stdin >= 0) {
        ::close(m_stdin);
        // Marks it closed, so that neither a second call nor the destructor closes a descriptor
        // number that may by then belong to something else.
        m_stdin = -1;
    }
    return wait_for_exit(wait);
}

int HarnessProcess::signal_and_wait(int signal, std::chrono::milliseconds wait)
{
    ::kill(m_pid, signal);
    return wait_for_exit(wait);
}

} // namespace dovoz::testing
