#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>

namespace dovoz::testing {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

bool RecordedRequest::has_header(std::string_view name) const
{
    for (auto const& [key, value] : headers) {
        if (equals_ignoring_case(key, name))
            return true;
    }
    return false;
}

std::string RecordedRequest::header(std::string_view name) const
{
    for (auto const& [key, value] : headers) {
        if (equals_ignoring_case(key, name))
            return value;
    }
    return {};
}

LoopbackServer::LoopbackServer()
{
    // A client that hangs up mid-answer must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
}

LoopbackServer::~LoopbackServer() { stop(); }

LoopbackServer::Handler LoopbackServer::recording(Handler handler)
{
    return [this, handler = std::move(handler)](httplib::Request const& request, httplib::Response& response) {
        record(request);
        handler(request, response);
    };
}

void LoopbackServer::record(httplib::Request const& request)
{
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.target = request.target;
    if (auto question = request.target.find('?'); question != std::string::npos)
        recorded.query = request.target.substr(question + 1);
    for (auto const& [name, value] : request.headers) {
        // cpp-httplib adds these itself; they were never on the wire.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        recorded.headers.emplace_back(name, value);
    }
    recorded.body = request.body;
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(recorded));
}

LoopbackServer& LoopbackServer::get(std::string const& pattern, Handler handler)
{
    m_server.Get(pattern, recording(std::move(handler)));
    return *this;
}

LoopbackServer& LoopbackServer::post(std::string const& pattern, Handler handler)
{
    m_server.Post(pattern, recording(std::move(handler)));
    return *this;
}

LoopbackServer& LoopbackServer::put(std::string const& pattern, Handler handler)
{
    m_server.Put(pattern, recording(std::move(handler)));
    return *this;
}

LoopbackServer& LoopbackServer::del(std::string const& pattern, Handler handler)
{
    m_server.Delete(pattern, recording(std::move(handler)));
    return *this;
}

bool LoopbackServer::start()
{
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        return false;
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_server.is_running();
}

void LoopbackServer::stop()
{
    m_stopping = true;
    if (m_thread.joinable()) {
        m_server.stop();
        m_thread.join();
    }
}

std::string LoopbackServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t LoopbackServer::request_count() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

RecordedRequest LoopbackServer::last_request() const
{
    std::lock_guard lock(m_mutex);
    if (m_requests.empty()) {
        ADD_FAILURE() << "the loopback server received no request";
        return {};
    }
    return m_requests.back();
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (request_count() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void stall(LoopbackServer const& server, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!server.stopping() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

int closed_port()
{
    // Bound but never listening: a connection is refused, and no other
    // process can bind the port while this program runs, so it stays closed.
    static int const port = [] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 0;
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return static_cast<int>(ntohs(address.sin_port));
    }();
    return port;
}

} // namespace dovoz::testing
