#pragma once
// Loopback fakes of the generation providers, one per wire dialect: Ollama
// (/api/chat plain and streamed, /api/tags, /api/version, /api/show and a
// streamed /api/pull), OpenAI chat completions
// (/chat/completions as server-sent events, /models), Anthropic (/messages
// as server-sent events with event lines, /models) and Gemini
// (:streamGenerateContent?alt=sse, /models). Each records every request and
// can be told to answer slowly, with an error status, with a malformed body,
// with its body cut into pieces at chosen bytes, or cut off. Handlers run on
// the server's threads; the setters may be called at any time.

#include "fakes/fake_behaviour.h"
#include "support/loopback_server.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dovoz::testing {

class FakeProvider {
public:
    virtual ~FakeProvider() = default;

    FakeProvider(FakeProvider const&) = delete;
    FakeProvider& operator=(FakeProvider const&) = delete;

    // The pieces of the streamed answer, in order.
    void set_deltas(std::vector<std::string> deltas);
    // The model identifiers of the model list.
    void set_models(std::vector<std::string> models);
    void set_behaviour(FakeBehaviour behaviour);

    // The body a completion request gets, as the dialect streams the deltas.
    [[nodiscard]] virtual std::string stream_body(std::string const& model) const = 0;

    // What validate_provider_base_url returns for this peer.
    [[nodiscard]] std::string base_url() const { return m_server.url(m_prefix); }

    [[nodiscard]] LoopbackServer& server() { return m_server; }
    [[nodiscard]] std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    [[nodiscard]] std::size_t request_count() const { return m_server.request_count(); }
    [[nodiscard]] RecordedRequest last_request() const { return m_server.last_request(); }

protected:
    // prefix is the path of the base URL ("" for Ollama, "/v1", ...).
    explicit FakeProvider(std::string prefix);
    void start();

    [[nodiscard]] std::vector<std::string> deltas() const;
    [[nodiscard]] std::vector<std::string> models() const;
    // Answers with the behaviour applied: success_body on a 2xx.
    void answer(httplib::Response& response, std::string success_body, std::string const& content_type);
    void answer_with(FakeBehaviour const& behaviour, httplib::Response& response, std::string success_body,
        std::string const& content_type);

    std::string m_prefix;
    LoopbackServer m_server;

private:
    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    std::vector<std::string> m_deltas;
    std::vector<std::string> m_models;
    FakeBehaviour m_behaviour;
};

class FakeOllama final : public FakeProvider {
public:
    FakeOllama();
    // Stops serving first: a handler still running uses this object.
    ~FakeOllama() override { m_server.stop(); }

    // The content of the answer to a plain (non-streamed) /api/chat, chosen
    // from the request body; the guard call's verdict, for example.
    void set_plain_reply(std::function<std::string(std::string const& request_body)> reply);

    [[nodiscard]] std::string stream_body(std::string const& model) const override;
    [[nodiscard]] std::string plain_body(std::string const& model, std::string const& content) const;

    // What /api/show tells about a listed model; an unlisted one gets 404.
    struct ShowReply {
        std::optional<std::string> template_text { "{{ if .System }}<|im_start|>system\n{{ .System }}<|im_end|>" };
        std::optional<std::string> family { "qwen3_5" };
    };

    // The version /api/version reports; none leaves the key out.
    void set_version(std::optional<std::string> version);
    void set_show_reply(ShowReply reply);
    // The lines of the /api/pull stream, each sent with a line feed after it.
    void set_pull_lines(std::vector<std::string> lines);
    // Replaces the shared behaviour for one path ("/api/version", ...).
    void set_route_behaviour(std::string const& path, FakeBehaviour behaviour);

    // The /api/pull body as it is sent.
    [[nodiscard]] std::string pull_body() const;

private:
    void answer_route(std::string const& path, httplib::Response& response, std::string success_body,
        std::string const& content_type);

    mutable std::mutex m_reply_mutex;
    // Guarded by m_reply_mutex.
    std::function<std::string(std::string const&)> m_plain_reply;
    std::optional<std::string> m_version { "0.6.5" };
    ShowReply m_show;
    std::vector<std::string> m_pull_lines;
    std::map<std::string, FakeBehaviour> m_route_behaviours;
};

// OpenAI, DeepSeek, OpenRouter and custom servers; prefix is the base URL's
// path ("/v1", "/api/v1", or a custom one).
class FakeOpenAi final : public FakeProvider {
public:
    explicit FakeOpenAi(std::string prefix = "/v1");
    // Stops serving first: a handler still running uses this object.
    ~FakeOpenAi() override { m_server.stop(); }
    [[nodiscard]] std::string stream_body(std::string const& model) const override;
};

class FakeAnthropic final : public FakeProvider {
public:
    FakeAnthropic();
    // Stops serving first: a handler still running uses this object.
    ~FakeAnthropic() override { m_server.stop(); }
    [[nodiscard]] std::string stream_body(std::string const& model) const override;
};

class FakeGemini final : public FakeProvider {
public:
    FakeGemini();
    // Stops serving first: a handler still running uses this object.
    ~FakeGemini() override { m_server.stop(); }
    [[nodiscard]] std::string stream_body(std::string const& model) const override;
};

} // namespace dovoz::testing
