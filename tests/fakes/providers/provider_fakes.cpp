/*
 * Builds each provider's replies from the strings a test has set and serves them over loopback. A
 * constructor registers its routes and then calls start(); from there a handler turns deltas() or
 * models() into a success body and hands it to answer(), which applies the current FakeBehaviour.
 * Ollama's routes other than /api/chat first look for a behaviour of their own. The base class and
 * FakeOllama each guard their state with a mutex of their own, held just long enough to copy a
 * value or put a body together, not while the answer is sent.
 */
#include "fakes/providers/provider_fakes.h"

#include "platform/json.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dovoz::testing {

namespace {

// Parses with exceptions turned off: malformed JSON gives a discarded value, which is not an
// object, so a broken body ends in "unknown-model" like one with a missing or non-string model,
// and the handler does not throw.
std::string model_of(httplib::Request const& request)
{
    auto body = Json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("model") && body["model"].is_string())
        return body["model"].get<std::string>();
    return "unknown-model";
}

// Frames one server-sent event. Data {"a":1} with event "ping" becomes "event: ping\ndata:
// {"a":1}\n\n"; without an event name the first line is left out. The second line_end makes the
// blank line that ends the event, and without it a client would join this event to the next. The
// data must stay on one line, hence the compact form.
std::string sse_event(OrderedJson const& data, std::string const& event = {}, char const* line_end = "\n")
{
    std::string text;
    if (!event.empty())
        text += "event: " + event + line_end;
    text += "data: " + to_compact_json(data) + line_end + line_end;
    return text;
}

} // namespace

FakeProvider::FakeProvider(std::string prefix) : m_prefix(std::move(prefix)) { }

// Derived constructors call this last, so that no request can arrive before the routes and the
// replies they read are in place. A failure to listen is recorded as a test failure but does not
// throw, so the constructor still finishes.
void FakeProvider::start()
{
    // One request per connection: a client's idle pooled connection would
    // otherwise hold up stopping the fake.
    m_server.server().set_keep_alive_max_count(1);
    if (!m_server.start())
        ADD_FAILURE() << "the fake provider could not listen on 127.0.0.1";
}

void FakeProvider::set_deltas(std::vector<std::string> deltas)
{
    std::lock_guard lock(m_mutex);
    m_deltas = std::move(deltas);
}

void FakeProvider::set_models(std::vector<std::string> models)
{
    std::lock_guard lock(m_mutex);
    m_models = std::move(models);
}

void FakeProvider::set_behaviour(FakeBehaviour behaviour)
{
    std::lock_guard lock(m_mutex);
    m_behaviour = std::move(behaviour);
}

// Returns a copy, so that a handler can loop over one consistent list without the lock while a
// test sets another.
std::vector<std::string> FakeProvider::deltas() const
{
    std::lock_guard lock(m_mutex);
    return m_deltas;
}

std::vector<std::string> FakeProvider::models() const
{
    std::lock_guard lock(m_mutex);
    return m_models;
}

// Takes a snapshot of the behaviour and releases the lock before answering. An answer that is told
// to be slow would otherwise block the setters and the other handlers for as long as it lasts. A
// behaviour set meanwhile applies from the next request on.
void FakeProvider::answer(httplib::Response& response, std::string success_body, std::string const& content_type)
{
    FakeBehaviour behaviour;
    {
        std::lock_guard lock(m_mutex);
        behaviour = m_behaviour;
    }
    answer_with(behaviour, response, std::move(success_body), content_type);
}

// Reads the behaviour without locking, so callers pass a copy of their own and not a reference to
// a guarded member.
void FakeProvider::answer_with(FakeBehaviour const& behaviour, httplib::Response& response, std::string success_body,
    std::string const& content_type)
{
    answer_with_behaviour(m_server, behaviour, response, std::move(success_body), content_type);
}

// Ollama -----------------------------------------------------------------------

FakeOllama::FakeOllama() : FakeProvider("")
{
    m_server.post("/api/chat", [this](httplib::Request const& request, httplib::Response& response) {
        auto body = Json::parse(request.body, nullptr, false);
        // Streams unless "stream" is present and exactly false, as Ollama does by default. A body
        // that is not a JSON object therefore gets the streamed form too.
        bool streamed = !(body.is_object() && body.contains("stream") && body["stream"] == false);
        auto model = model_of(request);
        if (streamed) {
            answer(response, stream_body(model), "application/x-ndjson");
            return;
        }
        std::function<std::string(std::string const&)> reply;
        {
            std::lock_guard lock(m_reply_mutex);
            // The function is copied under the lock and called outside it, so a reply function
            // that blocks, or calls a setter of this fake, cannot deadlock on m_reply_mutex. When
            // none has been set, the message content is empty.
            reply = m_plain_reply;
        }
        answer(response, plain_body(model, reply ? reply(request.body) : std::string()), "application/json");
    });
    m_server.get("/api/tags", [this](httplib::Request const&, httplib::Response& response) {
        OrderedJson list = OrderedJson::array();
        for (auto const& name : models()) {
            OrderedJson entry = OrderedJson::object();
            entry["name"] = name;
            entry["model"] = name;
            entry["modified_at"] = "2025-01-01T00:00:00Z";
            entry["size"] = 2500000000;
            entry["digest"] = "0000000000000000000000000000000000000000000000000000000000000000";
            OrderedJson details = OrderedJson::object();
            details["format"] = "gguf";
            details["family"] = "qwen3";
            details["parameter_size"] = "4.0B";
            details["quantization_level"] = "Q4_K_M";
            entry["details"] = details;
            list.push_back(entry);
        }
        OrderedJson body = OrderedJson::object();
        body["models"] = list;
        answer_route("/api/tags", response, to_compact_json(body), "application/json");
    });
    m_server.get("/api/version", [this](httplib::Request const&, httplib::Response& response) {
        OrderedJson body = OrderedJson::object();
        {
            std::lock_guard lock(m_reply_mutex);
            // With no version set the reply is an empty object, which lets a test see how a client
            // copes with a server that does not tell its version.
            if (m_version)
                body["version"] = *m_version;
        }
        answer_route("/api/version", response, to_compact_json(body), "application/json");
    });
    m_server.post("/api/show", [this](httplib::Request const& request, httplib::Response& response) {
        auto name = model_of(request);
        auto listed = models();
        // Looks the name up in the same list that /api/tags reports, so a test must call
        // set_models before it asks about a model. The 404 is written directly and leaves at once:
        // no shared or per-route behaviour applies to it.
        if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
            response.status = 404;
            response.set_content(R"({"error":"model ')" + name + R"(' not found"})", "application/json");
            return;
        }
        ShowReply show;
        {
            std::lock_guard lock(m_reply_mutex);
            show = m_show;
        }
        OrderedJson body = OrderedJson::object();
        body["modelfile"] = "FROM " + name;
        // A value that is nullopt leaves its key out altogether instead of sending null; the same
        // goes for the family below.
        if (show.template_text)
            body["template"] = *show.template_text;
        OrderedJson details = OrderedJson::object();
        details["format"] = "gguf";
        if (show.family)
            details["family"] = *show.family;
        details["parameter_size"] = "4.0B";
        body["details"] = details;
        answer_route("/api/show", response, to_compact_json(body), "application/json");
    });
    m_server.post("/api/pull", [this](httplib::Request const&, httplib::Response& response) {
        answer_route("/api/pull", response, pull_body(), "application/x-ndjson");
    });
    // Set without the lock, which is fine here because the server is not listening yet. The
    // default stream is a pull that succeeds: one layer goes from 0 over 500 to 1000 of 1000
    // bytes, then come the closing status lines.
    m_pull_lines = {
        R"({"status":"pulling manifest"})",
        R"({"status":"pulling 6a0746a1ec1a","digest":"sha256:6a0746a1ec1a","total":1000,"completed":0})",
        R"({"status":"pulling 6a0746a1ec1a","digest":"sha256:6a0746a1ec1a","total":1000,"completed":500})",
        R"({"status":"pulling 6a0746a1ec1a","digest":"sha256:6a0746a1ec1a","total":1000,"completed":1000})",
        R"({"status":"verifying sha256 digest"})",
        R"({"status":"writing manifest"})",
        R"({"status":"success"})",
    };
    start();
}

void FakeOllama::set_version(std::optional<std::string> version)
{
    std::lock_guard lock(m_reply_mutex);
    m_version = std::move(version);
}

void FakeOllama::set_show_reply(ShowReply reply)
{
    std::lock_guard lock(m_reply_mutex);
    m_show = std::move(reply);
}

void FakeOllama::set_pull_lines(std::vector<std::string> lines)
{
    std::lock_guard lock(m_reply_mutex);
    m_pull_lines = std::move(lines);
}

// Stays in force for the path until another call replaces it. The path must be spelled exactly as
// the handler passes it to answer_route, such as "/api/tags", or it is not found.
void FakeOllama::set_route_behaviour(std::string const& path, FakeBehaviour behaviour)
{
    std::lock_guard lock(m_reply_mutex);
    m_route_behaviours[path] = std::move(behaviour);
}

// Ends every line with a line feed, the last one included, since a reader of newline-delimited
// JSON takes a line as complete only then. An empty list gives an empty body.
std::string FakeOllama::pull_body() const
{
    std::lock_guard lock(m_reply_mutex);
    std::string body;
    for (auto const& line : m_pull_lines)
        body += line + "\n";
    return body;
}

// A behaviour set for the path replaces the shared one as a whole; the two are not merged. It is
// copied under m_reply_mutex, which is released before answer() takes the base class's mutex, so
// the two locks are not nested here.
void FakeOllama::answer_route(
    std::string const& path, httplib::Response& response, std::string success_body, std::string const& content_type)
{
    std::optional<FakeBehaviour> own;
    {
        std::lock_guard lock(m_reply_mutex);
        if (auto found = m_route_behaviours.find(path); found != m_route_behaviours.end())
            own = found->second;
    }
    if (own)
        answer_with(*own, response, std::move(success_body), content_type);
    else
        answer(response, std::move(success_body), content_type);
}

void FakeOllama::set_plain_reply(std::function<std::string(std::string const&)> reply)
{
    std::lock_guard lock(m_reply_mutex);
    m_plain_reply = std::move(reply);
}

// The content goes in as a JSON string, so a reply that is itself JSON arrives escaped and the
// client has to parse it a second time.
std::string FakeOllama::plain_body(std::string const& model, std::string const& content) const
{
    OrderedJson message = OrderedJson::object();
    message["role"] = "assistant";
    message["content"] = content;
    OrderedJson body = OrderedJson::object();
    body["model"] = model;
    body["created_at"] = "2025-01-01T00:00:00Z";
    body["message"] = message;
    body["done_reason"] = "stop";
    body["done"] = true;
    body["total_duration"] = 1000;
    return to_compact_json(body);
}

// Gives one line per delta with done false, then a line with empty content that carries done true
// and the done_reason. The deltas "From " and "Ollama" make three lines; with no deltas the
// closing line is still sent, so the stream ends properly.
std::string FakeOllama::stream_body(std::string const& model) const
{
    auto line = [&](std::string const& content, bool done) {
        OrderedJson message = OrderedJson::object();
        message["role"] = "assistant";
        message["content"] = content;
        OrderedJson object = OrderedJson::object();
        object["model"] = model;
        object["created_at"] = "2025-01-01T00:00:00Z";
        object["message"] = message;
        if (done)
            object["done_reason"] = "stop";
        object["done"] = done;
        return to_compact_json(object) + "\n";
    };
    std::string body;
    for (auto const& delta : deltas())
        body += line(delta, false);
    body += line("", true);
    return body;
}

// OpenAI chat completions --------------------------------------------------------

FakeOpenAi::FakeOpenAi(std::string prefix) : FakeProvider(std::move(prefix))
{
    m_server.post(m_prefix + "/chat/completions", [this](httplib::Request const& request, httplib::Response& response) {
        answer(response, stream_body(model_of(request)), "text/event-stream");
    });
    m_server.get(m_prefix + "/models", [this](httplib::Request const&, httplib::Response& response) {
        OrderedJson list = OrderedJson::array();
        for (auto const& id : models()) {
            OrderedJson entry = OrderedJson::object();
            entry["id"] = id;
            entry["object"] = "model";
            entry["created"] = 1700000000;
            entry["owned_by"] = "system";
            list.push_back(entry);
        }
        OrderedJson body = OrderedJson::object();
        body["object"] = "list";
        body["data"] = list;
        answer(response, to_compact_json(body), "application/json");
    });
    start();
}

std::string FakeOpenAi::stream_body(std::string const& model) const
{
    // Wraps one delta in a full chunk object. A finish_reason of nullptr is written as JSON null,
    // which tells the client that the choice goes on; only the last chunk carries "stop".
    auto chunk = [&](OrderedJson delta, OrderedJson finish_reason) {
        OrderedJson choice = OrderedJson::object();
        choice["index"] = 0;
        choice["delta"] = std::move(delta);
        choice["finish_reason"] = std::move(finish_reason);
        OrderedJson object = OrderedJson::object();
        object["id"] = "chatcmpl-fake";
        object["object"] = "chat.completion.chunk";
        object["created"] = 1700000000;
        object["model"] = model;
        object["choices"] = OrderedJson::array({ choice });
        return sse_event(object);
    };
    // The first chunk carries the role with empty content and the text follows in chunks without a
    // role. Two deltas thus make four chunks: role, two texts, and an empty delta with "stop".
    OrderedJson role = OrderedJson::object();
    role["role"] = "assistant";
    role["content"] = "";
    std::string body = chunk(role, nullptr);
    for (auto const& delta : deltas()) {
        OrderedJson content = OrderedJson::object();
        content["content"] = delta;
        body += chunk(content, nullptr);
    }
    body += chunk(OrderedJson::object(), "stop");
    // Written by hand because the end marker is not JSON: through sse_event it would be sent in
    // quotes, as "[DONE]" with the marks, and a client would not recognise it.
    body += "data: [DONE]\n\n";
    return body;
}

// Anthropic ------------------------------------------------------------------------

FakeAnthropic::FakeAnthropic() : FakeProvider("/v1")
{
    m_server.post("/v1/messages", [this](httplib::Request const& request, httplib::Response& response) {
        answer(response, stream_body(model_of(request)), "text/event-stream");
    });
    m_server.get("/v1/models", [this](httplib::Request const&, httplib::Response& response) {
        OrderedJson list = OrderedJson::array();
        for (auto const& id : models()) {
            OrderedJson entry = OrderedJson::object();
            entry["type"] = "model";
            entry["id"] = id;
            entry["display_name"] = id;
            entry["created_at"] = "2025-01-01T00:00:00Z";
            list.push_back(entry);
        }
        OrderedJson body = OrderedJson::object();
        body["data"] = list;
        // Tells the client that this page is the last, so it does not ask for another.
        body["has_more"] = false;
        answer(response, to_compact_json(body), "application/json");
    });
    start();
}

std::string FakeAnthropic::stream_body(std::string const& model) const
{
    // Throws on malformed JSON, so a mistyped literal below shows up at once and is not sent to a
    // client as a broken event.
    auto parse = [](char const* text) { return OrderedJson::parse(text); };
    OrderedJson start = parse(R"({"type":"message_start","message":{"id":"msg_fake","type":"message","role":"assistant",
        "content":[],"stop_reason":null,"usage":{"input_tokens":1,"output_tokens":1}}})");
    // The model and the delta texts are assigned into the parsed object and not pasted into the
    // literal, so quotes and line feeds in them are escaped.
    start["message"]["model"] = model;
    std::string body = sse_event(start, "message_start");
    body += sse_event(parse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
        "content_block_start");
    body += sse_event(parse(R"({"type":"ping"})"), "ping");
    // The events around this loop open and close the one content block and the message, and their
    // order matters to a client that tracks the open block. Two deltas make eight events in all;
    // the ping carries no text and checks that a client passes over it.
    for (auto const& delta : deltas()) {
        OrderedJson event = parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta"}})");
        event["delta"]["text"] = delta;
        body += sse_event(event, "content_block_delta");
    }
    body += sse_event(parse(R"({"type":"content_block_stop","index":0})"), "content_block_stop");
    body += sse_event(parse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},
        "usage":{"output_tokens":1}})"),
        "message_delta");
    body += sse_event(parse(R"({"type":"message_stop"})"), "message_stop");
    return body;
}

// Gemini ----------------------------------------------------------------------------

FakeGemini::FakeGemini() : FakeProvider("/v1beta")
{
    // The model is taken from the path, not from the body:
    // "/v1beta/models/m:streamGenerateContent" captures "m". The query, such as ?alt=sse, is not
    // part of the path that is matched.
    m_server.post(R"(/v1beta/models/(.+):streamGenerateContent)",
        [this](httplib::Request const& request, httplib::Response& response) {
            answer(response, stream_body(request.matches[1]), "text/event-stream");
        });
    m_server.get("/v1beta/models", [this](httplib::Request const&, httplib::Response& response) {
        OrderedJson list = OrderedJson::array();
        for (auto const& name : models()) {
            OrderedJson entry = OrderedJson::object();
            // Listed names carry the "models/" prefix, so "m" is reported as "models/m", while the
            // stream route captures the name without it.
            entry["name"] = "models/" + name;
            entry["version"] = "001";
            entry["displayName"] = name;
            entry["supportedGenerationMethods"] = OrderedJson::array({ "generateContent", "countTokens" });
            list.push_back(entry);
        }
        OrderedJson body = OrderedJson::object();
        body["models"] = list;
        answer(response, to_compact_json(body), "application/json");
    });
    start();
}

// Sends one unnamed event per delta and no closing event or marker, so a client learns of the end
// only from the end of the body. Without deltas the body is empty.
std::string FakeGemini::stream_body(std::string const& model) const
{
    std::string body;
    for (auto const& delta : deltas()) {
        OrderedJson part = OrderedJson::object();
        part["text"] = delta;
        OrderedJson content = OrderedJson::object();
        content["parts"] = OrderedJson::array({ part });
        content["role"] = "model";
        OrderedJson candidate = OrderedJson::object();
        candidate["content"] = content;
        candidate["index"] = 0;
        OrderedJson object = OrderedJson::object();
        object["candidates"] = OrderedJson::array({ candidate });
        object["modelVersion"] = model;
        // Gemini ends its event lines with CRLF.
        body += sse_event(object, {}, "\r\n");
    }
    return body;
}

} // namespace dovoz::testing
