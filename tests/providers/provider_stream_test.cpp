/*
 * Drives stream_provider_completion against fake provider servers and checks the joined answer,
 * the deltas handed to the callback, the request sent and the error texts. Tests set deltas or a
 * raw behaviour on a fake, route the vendor ids to it, store keys in the vault and call complete,
 * which empties deltas first and fills them while the answer streams in. parse_stream_line is
 * tested alone for the single-line rules; the stream tests then add cuts, broken lines, redirects,
 * time-outs and size caps. Vendor addresses and time-outs are shared outside the fixture, so
 * TearDown resets them.
 */
#include "providers/provider_stream.h"

#include "fakes/providers/memory_vault.h"
#include "fakes/providers/provider_fakes.h"
#include "platform/http_client.h"
#include "providers/provider_endpoints_test_seam.h"

#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

constexpr char const* key = "sk-test-4f9c2a7d1e8b6035";

std::shared_ptr<HttpClient> make_client()
{
    auto client = HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", ProxySettings {} });
    // An EXPECT, since ASSERT macros cannot stand in a function that returns a value.
    EXPECT_TRUE(client.is_ok());
    return client.release_value();
}

// The expected error body: the first count characters of text.
std::string first_characters(std::string const& text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character; the others begin one, and only those
        // raise seen. The cut falls before the start of character count + 1, never inside one: for
        // "aäb" and 2, a and ä raise seen to 2, then b at byte 3 finds seen equal to 2 and the
        // first 3 bytes are returned.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && seen++ == count)
            return text.substr(0, i);
    }
    return text;
}

class ProviderStream : public ::testing::Test {
protected:
    void TearDown() override
    {
        test_seam::clear_vendor_base_urls_for_testing();
        test_seam::reset_provider_timeouts_for_testing();
    }

    void route(std::map<std::string, std::string> const& urls)
    {
        ASSERT_TRUE(test_seam::set_vendor_base_urls_for_testing(urls).is_ok());
    }

    Result<std::string> complete(std::string const& id, std::string const& custom, std::string const& model = "m-1",
        std::string const& text = "hello")
    {
        // Keeps deltas to the latest call, so tests may call complete several times and compare
        // the list after each.
        deltas.clear();
        // The callback has added its pieces by the time the call returns, also when it returns an
        // error, so deltas can be checked after a broken stream.
        return stream_provider_completion(
            *client, vault, id, custom, model, text, [this](std::string const& delta) { deltas.push_back(delta); });
    }

    std::shared_ptr<HttpClient> client = make_client();
    MemoryVault vault;
    std::vector<std::string> deltas;
};

} // namespace

TEST(ParseStreamLine, takes_each_dialects_delta_and_nothing_else)
{
    struct Case {
        char const* provider_id;
        char const* line;
        // nullopt means the line carries no text at all; an empty string is a delta that happens
        // to be empty, and the two must stay apart.
        std::optional<std::string> delta;
    };
    // In the OpenAI dialect the data: prefix may be missing or lack its blank, but it must be
    // lower case, as the DATA: row shows. Ollama lines take no prefix, so the same prefix makes
    // the JSON unreadable. Of several choices or parts only the first is read, and content that is
    // null or a number counts as no text.
    Case const cases[] = {
        // Ollama: the whole line is JSON; no prefix handling.
        { "ollama", R"({"message":{"role":"assistant","content":"Hi"},"done":false})", "Hi" },
        { "ollama", R"({"message":{"content":""},"done":true})", "" },
        { "ollama", R"(data: {"message":{"content":"Hi"}})", std::nullopt },
        { "ollama", R"({"error":"model not found"})", std::nullopt },
        { "ollama", R"({"message":{"content":5}})", std::nullopt },
        { "ollama", R"({"message":"Hi"})", std::nullopt },
        // OpenAI dialect.
        { "openai", R"(data: {"choices":[{"delta":{"content":"Hi"}}]})", "Hi" },
        { "deepseek", R"(data:{"choices":[{"delta":{"content":"Hi"}}]})", "Hi" },
        { "custom_openai", R"({"choices":[{"delta":{"content":"no prefix"}}]})", "no prefix" },
        { "openrouter", R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", std::nullopt },
        { "openai", R"(data: {"choices":[{"delta":{"content":null}}]})", std::nullopt },
        { "openai", R"(data: {"choices":[]})", std::nullopt },
        { "openai", R"(data: {"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", "a" },
        { "openai", "data: [DONE]", std::nullopt },
        { "openai", "data:[DONE]", std::nullopt },
        { "openai", "data:", std::nullopt },
        { "openai", R"(DATA: {"choices":[{"delta":{"content":"Hi"}}]})", std::nullopt },
        { "openai", ": keep-alive", std::nullopt },
        { "openai", R"(data: {"error":{"message":"overloaded"}})", std::nullopt },
        { "openai", R"(data: ["not","an","object"])", std::nullopt },
        // Anthropic: only content_block_delta carries text.
        { "anthropic", R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
            "Hi" },
        { "anthropic", "event: content_block_delta", std::nullopt },
        { "anthropic", R"(data: {"type":"content_block_start","content_block":{"type":"text","text":"x"}})",
            std::nullopt },
        { "anthropic", R"(data: {"type":"message_delta","delta":{"text":"x"}})", std::nullopt },
        { "anthropic", R"(data: {"type":"content_block_delta","delta":{"partial_json":"{}"}})", std::nullopt },
        // Gemini: the first part of the first candidate.
        { "gemini", R"(data: {"candidates":[{"content":{"parts":[{"text":"Hi"},{"text":"x"}],"role":"model"}}]})",
            "Hi" },
        { "gemini", R"(data: {"candidates":[{"content":{"parts":[]}}]})", std::nullopt },
        { "gemini", R"(data: {"candidates":[{"finishReason":"SAFETY"}]})", std::nullopt },
        { "gemini", R"(data: {"promptFeedback":{"blockReason":"OTHER"}})", std::nullopt },
    };
    for (auto const& [id, line, delta] : cases)
        EXPECT_EQ(parse_stream_line(id, line), delta) << id << ": " << line;
}

TEST_F(ProviderStream, sends_each_dialects_request_exactly)
{
    FakeOllama ollama;
    FakeOpenAi openai;
    FakeOpenAi openrouter("/api/v1");
    FakeAnthropic anthropic;
    FakeGemini gemini;
    for (FakeProvider* fake : std::initializer_list<FakeProvider*> { &ollama, &openai, &openrouter, &anthropic, &gemini })
        fake->set_deltas({ "Hel", "lo" });
    route({ { "openai", openai.base_url() }, { "deepseek", openai.base_url() }, { "openrouter", openrouter.base_url() },
        { "anthropic", anthropic.base_url() }, { "gemini", gemini.base_url() } });
    for (auto const* id : { "openai", "deepseek", "openrouter", "anthropic", "gemini", "custom_openai" })
        ASSERT_TRUE(vault.set_secret(id, key).is_ok());

    // A quote, a non-ASCII letter and a line feed test the JSON escaping: the quote and the line
    // feed are escaped, é goes out as plain UTF-8.
    std::string const text = "Say \"hi\" \xC3\xA9\n";
    std::string const text_json = R"("Say \"hi\" é\n")";
    // The body is compared as text, so key order matters: content before role, messages before
    // model before stream, which is alphabetical.
    std::string const chat_body
        = R"({"messages":[{"content":)" + text_json + R"(,"role":"user"}],"model":"m-1","stream":true})";
    struct Case {
        char const* provider_id;
        FakeProvider* fake;
        std::string target;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::string> absent;
    };
    std::vector<Case> const cases {
        { "ollama", &ollama, "/api/chat", chat_body, {}, { "authorization", "x-api-key", "x-goog-api-key" } },
        { "openai", &openai, "/v1/chat/completions", chat_body, { { "authorization", std::string("Bearer ") + key } },
            { "x-title", "x-api-key" } },
        { "deepseek", &openai, "/v1/chat/completions", chat_body,
            { { "authorization", std::string("Bearer ") + key } }, { "x-title" } },
        { "openrouter", &openrouter, "/api/v1/chat/completions", chat_body,
            { { "authorization", std::string("Bearer ") + key }, { "x-title", "Vorsel Doror Desktop" } }, {} },
        { "custom_openai", &openai, "/v1/chat/completions", chat_body,
            { { "authorization", std::string("Bearer ") + key } }, { "x-title" } },
        { "anthropic", &anthropic, "/v1/messages",
            R"({"max_tokens":1024,"messages":[{"content":)" + text_json + R"(,"role":"user"}],"model":"m-1","stream":true})",
            { { "x-api-key", key }, { "anthropic-version", "2023-06-01" } }, { "authorization" } },
        { "gemini", &gemini, "/v1beta/models/m-1:streamGenerateContent?alt=sse",
            R"({"contents":[{"parts":[{"text":)" + text_json + R"(}],"role":"user"}]})", { { "x-goog-api-key", key } },
            { "authorization", "x-api-key" } },
    };
    for (auto const& c : cases) {
        // The openai fake serves three ids in this table, so the count is compared with its value
        // before the call rather than with 1.
        auto before = c.fake->request_count();
        auto custom = c.fake->base_url();
        // Blanks and a spare slash around the address and blanks around the model must leave no
        // trace in the target or body. Vendor rows get the same address but use the routed one.
        auto answer = complete(c.provider_id, "  " + custom + "/ ", "  m-1 ", text);
        ASSERT_TRUE(answer.is_ok()) << c.provider_id << ": " << answer.error_text();
        EXPECT_EQ(answer.value(), "Hello") << c.provider_id;
        EXPECT_EQ(deltas, (std::vector<std::string> { "Hel", "lo" })) << c.provider_id;

        ASSERT_EQ(c.fake->request_count(), before + 1) << c.provider_id;
        auto request = c.fake->last_request();
        EXPECT_EQ(request.method, "POST") << c.provider_id;
        EXPECT_EQ(request.target, c.target) << c.provider_id;
        EXPECT_EQ(request.body, c.body) << c.provider_id;
        EXPECT_EQ(request.header("content-type"), "application/json") << c.provider_id;
        EXPECT_EQ(request.header("user-agent"), "VorselDovozDesktop/0.2.0-dev-preview") << c.provider_id;
        for (auto const& [name, value] : c.headers)
            EXPECT_EQ(request.header(name), value) << c.provider_id << " " << name;
        for (auto const& name : c.absent)
            EXPECT_FALSE(request.has_header(name)) << c.provider_id << " " << name;
    }
}

TEST_F(ProviderStream, a_custom_server_without_a_key_gets_no_authorization_header)
{
    FakeOpenAi server("/custom/v1");
    server.set_deltas({ "ok" });
    // No key is stored, which is an error for the vendors but allowed for custom_openai; the
    // header is then left out altogether, not sent empty.
    auto answer = complete("custom_openai", server.base_url());
    ASSERT_TRUE(answer.is_ok()) << answer.error_text();
    EXPECT_EQ(answer.value(), "ok");
    EXPECT_FALSE(server.last_request().has_header("authorization"));
}

TEST_F(ProviderStream, the_gemini_model_cannot_leave_its_path_segment)
{
    FakeGemini gemini;
    gemini.set_deltas({ "x" });
    route({ { "gemini", gemini.base_url() } });
    ASSERT_TRUE(vault.set_secret("gemini", key).is_ok());
    // Slashes, ? and # must arrive percent-encoded as %2F, %3F and %23. Left as they are, ? would
    // start the query, # would drop the rest, and ../ could climb out of models.
    auto answer = complete("gemini", "", "../../files?x=1#frag");
    ASSERT_TRUE(answer.is_ok()) << answer.error_text();
    EXPECT_EQ(gemini.last_request().target, "/v1beta/models/..%2F..%2Ffiles%3Fx=1%23frag:streamGenerateContent?alt=sse");
}

TEST_F(ProviderStream, reassembles_lines_and_characters_split_anywhere)
{
    FakeOllama ollama;
    FakeOpenAi openai;
    FakeAnthropic anthropic;
    FakeGemini gemini;
    route({ { "openai", openai.base_url() }, { "anthropic", anthropic.base_url() }, { "gemini", gemini.base_url() } });
    for (auto const* id : { "openai", "anthropic", "gemini" })
        ASSERT_TRUE(vault.set_secret(id, key).is_ok());
    // The literal is broken after \x9F because a following e would be read as a further hex digit
    // of the escape. The pieces mix characters of 1, 2, 3 and 4 bytes.
    std::vector<std::string> const pieces { "Gr\xC3\xBC\xC3\x9F" "e, ", "\xE6\x97\xA5\xE6\x9C\xAC", " \xF0\x9F\x99\x82",
        "!" };

    for (auto [id, fake] : std::vector<std::pair<char const*, FakeProvider*>> {
             { "ollama", &ollama }, { "openai", &openai }, { "anthropic", &anthropic }, { "gemini", &gemini } }) {
        fake->set_deltas(pieces);
        auto body = fake->stream_body("m-1");
        // Cut inside every multi-byte character, right after each "data:",
        // between CR and LF, and every 29 bytes besides.
        auto cuts = every_n_bytes(body.size(), 29);
        for (std::size_t i = 0; i < body.size(); ++i) {
            auto byte = static_cast<unsigned char>(body[i]);
            // A byte of 0xC0 or more leads a multi-byte character, so a cut at i + 1 parts it from
            // its continuation bytes: E6 97 A5 is cut after E6.
            if (byte >= 0xC0 || (byte == '\n' && i > 0 && body[i - 1] == '\r'))
                cuts.push_back(i + 1 < body.size() ? i + 1 : i);
            if (body.compare(i, 5, "data:") == 0)
                cuts.push_back(i + 3);
        }
        fake->set_behaviour({ .delay_between_pieces = 1ms, .split_at = cuts });
        auto answer = complete(id, fake->base_url());
        ASSERT_TRUE(answer.is_ok()) << id << ": " << answer.error_text();
        EXPECT_EQ(answer.value(), "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x99\x82!") << id;
        // Network cuts must not show: the deltas follow the lines of the body, so there is one for
        // each piece set above.
        EXPECT_EQ(deltas, pieces) << id;
    }
}

TEST_F(ProviderStream, a_last_line_without_a_line_feed_still_counts_even_when_empty)
{
    FakeOllama ollama;
    // The empty content of the last line is handed on only because no line feed ends it. With the
    // line feed, as in the second half, the same line gives no delta. The answer is "a" either
    // way, so only deltas shows the difference.
    ollama.set_behaviour({ .raw_body = "{\"message\":{\"content\":\"a\"}}\n{\"message\":{\"content\":\"\"},\"done\":true}" });
    ASSERT_EQ(complete("ollama", ollama.base_url()).value(), "a");
    EXPECT_EQ(deltas, (std::vector<std::string> { "a", "" }));

    ollama.set_behaviour({ .raw_body = "{\"message\":{\"content\":\"a\"}}\n{\"message\":{\"content\":\"\"},\"done\":true}\n" });
    ASSERT_EQ(complete("ollama", ollama.base_url()).value(), "a");
    EXPECT_EQ(deltas, (std::vector<std::string> { "a" }));
}

TEST_F(ProviderStream, skips_lines_it_cannot_read_without_failing)
{
    FakeOpenAi server;
    // Mixes what a reader has to pass over: a comment, a blank line, an event line, DATA: in the
    // wrong case, broken JSON, bytes that are not UTF-8 and an error object. LF and CRLF endings
    // are mixed as well.
    server.set_behaviour({ .raw_body = ": comment\r\n\r\nevent: x\nDATA: {\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n"
                                       "data: {not json\n\xFF\xFE\n"
                                       "data: {\"error\":{\"message\":\"overloaded\"}}\n"
                                       "data: {\"choices\":[{\"delta\":{\"content\":\"yes\"}}]}\r\n"
                                       "data: [DONE]\n"
                                       "data: {\"choices\":[{\"delta\":{\"content\":\" after done\"}}]}\n" });
    auto answer = complete("custom_openai", server.base_url());
    ASSERT_TRUE(answer.is_ok()) << answer.error_text();
    // The stream is read to its end; [DONE] only yields nothing.
    EXPECT_EQ(answer.value(), "yes after done");

    // A successful status with no body is an empty answer, not an error.
    server.set_behaviour({ .raw_body = "" });
    ASSERT_TRUE(complete("custom_openai", server.base_url()).is_ok());
    EXPECT_EQ(complete("custom_openai", server.base_url()).value(), "");
}

TEST_F(ProviderStream, error_statuses_show_the_cut_body_without_the_key)
{
    FakeOpenAi openai;
    FakeAnthropic anthropic;
    FakeGemini gemini;
    FakeOllama ollama;
    route({ { "openai", openai.base_url() }, { "anthropic", anthropic.base_url() }, { "gemini", gemini.base_url() } });
    // Ollama needs no key, but one is stored here so that its error text is held to the same rule.
    for (auto const* id : { "openai", "anthropic", "gemini", "ollama" })
        ASSERT_TRUE(vault.set_secret(id, key).is_ok());

    // The key sits at the start and again past the cut; multi-byte
    // characters make characters and bytes differ.
    std::string echo = std::string(R"({"error":{"message":"Incorrect API key provided: )") + key
        + R"(. Überprüfen Sie den Schlüssel – )";
    // Each round adds 3 bytes but 2 characters, so a cut counted in bytes would fall at another
    // place than one counted in characters.
    while (echo.size() < 600)
        echo += "ä ";
    echo += key;
    std::string redacted = echo;
    // The search starts again from the front each time and ends because the replacement does not
    // contain the key.
    for (auto at = redacted.find(key); at != std::string::npos; at = redacted.find(key))
        redacted.replace(at, std::string_view(key).size(), "[API_KEY_REDACTED]");
    // The text is redacted first and cut after. The key takes 24 characters and its replacement
    // 18, so cutting to 240 first would leave 234. The 240 characters shown take 315 bytes.
    auto shown = first_characters(redacted, 240);
    ASSERT_LT(shown.size(), redacted.size());

    struct Case {
        char const* id;
        FakeProvider* fake;
        int status;
        char const* status_text;
    };
    for (auto const& [id, fake, status, status_text] : { Case { "openai", &openai, 401, "401 Unauthorized" },
             Case { "anthropic", &anthropic, 403, "403 Forbidden" }, Case { "gemini", &gemini, 429, "429 Too Many Requests" },
             Case { "ollama", &ollama, 500, "500 Internal Server Error" } }) {
        fake->set_behaviour({ .status = status, .error_body = echo });
        auto answer = complete(id, fake->base_url());
        ASSERT_TRUE(answer.is_error()) << id;
        EXPECT_EQ(answer.error_text(), std::string("Provider HTTP ") + status_text + ": " + shown) << id;
        EXPECT_EQ(answer.error_text().find(key), std::string::npos) << id;
    }

    // A status without a standard phrase, and an error body that breaks off.
    openai.set_behaviour({ .status = 599, .error_body = "gone" });
    EXPECT_EQ(complete("openai", "").error_text(), "Provider HTTP 599: gone");
    // Ten bytes of this body end inside the key, at "partial sk", where a search for the whole key
    // finds nothing. The body is dropped whole, as the empty text after the colon shows.
    openai.set_behaviour({ .status = 502, .error_body = std::string("partial ") + key, .cut_off_after = 10 });
    EXPECT_EQ(complete("openai", "").error_text(), "Provider HTTP 502 Bad Gateway: ");
}

TEST_F(ProviderStream, an_answer_that_echoes_the_key_comes_back_with_the_key_redacted)
{
    // A key of no format the scanner knows, split over two pieces of the stream.
    constexpr std::string_view odd_key = "k3y-of-no-known-format-9f2b77";
    FakeOpenAi openai;
    ASSERT_TRUE(vault.set_secret("custom_openai", std::string(odd_key)).is_ok());
    // Neither half equals the stored key, so redaction has to work on the joined text to find it.
    openai.set_deltas({ "Your key is ", std::string(odd_key.substr(0, 10)), std::string(odd_key.substr(10)),
        ", and again: ", std::string(odd_key) });
    auto answer = complete("custom_openai", openai.base_url());
    ASSERT_TRUE(answer.is_ok()) << answer.error_text();
    EXPECT_EQ(answer.value(), "Your key is [API_KEY_REDACTED], and again: [API_KEY_REDACTED]");
}

TEST_F(ProviderStream, a_dispatched_prompt_never_follows_a_redirect)
{
    FakeOpenAi target;
    FakeOpenAi first;
    FakeAnthropic anthropic;
    target.set_deltas({ "from target" });
    route({ { "openai", first.base_url() }, { "anthropic", anthropic.base_url() } });
    ASSERT_TRUE(vault.set_secret("openai", key).is_ok());
    ASSERT_TRUE(vault.set_secret("anthropic", key).is_ok());
    // A client that follows a 307 repeats the POST with its body, so following it would hand the
    // prompt to target.
    FakeBehaviour redirect { .status = 307,
        .error_body = "moved",
        .headers = { { "Location", target.base_url() + "/chat/completions" } } };
    first.set_behaviour(redirect);
    anthropic.set_behaviour(redirect);

    EXPECT_EQ(complete("openai", "").error_text(), "Provider HTTP 307 Temporary Redirect: moved");
    EXPECT_EQ(complete("anthropic", "").error_text(), "Provider HTTP 307 Temporary Redirect: moved");
    EXPECT_EQ(target.request_count(), 0u);

    // Without a key the prompt itself must still not move to another host.
    EXPECT_EQ(complete("custom_openai", first.base_url()).error_text(), "Provider HTTP 307 Temporary Redirect: moved");
    EXPECT_EQ(target.request_count(), 0u);
}

TEST_F(ProviderStream, network_failures_and_broken_streams_say_which_they_are)
{
    ASSERT_TRUE(vault.set_secret("custom_openai", key).is_ok());
    // No answer arrives at all, which gives the network error text; a break after the head has
    // arrived gives the stream text below.
    auto refused = complete("custom_openai", "http://127.0.0.1:" + std::to_string(closed_port()));
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.error_text().starts_with("Provider network error: ")) << refused.error_text();
    EXPECT_EQ(refused.error_text().find(key), std::string::npos);

    FakeOpenAi server;
    server.set_deltas({ "partial", " answer" });
    // Taking 20 bytes off the end leaves both delta lines whole and breaks the stream after them,
    // so the deltas arrive and the call still fails.
    server.set_behaviour({ .cut_off_after = server.stream_body("m-1").size() - 20 });
    auto cut = complete("custom_openai", server.base_url());
    ASSERT_TRUE(cut.is_error());
    EXPECT_TRUE(cut.error_text().starts_with("Stream interrupted: ")) << cut.error_text();
    EXPECT_EQ(deltas, (std::vector<std::string> { "partial", " answer" }));
}

TEST_F(ProviderStream, the_time_out_covers_the_whole_exchange)
{
    test_seam::set_provider_timeouts_for_testing({ .completion = 400ms, .connection_test = 10s });
    FakeOllama ollama;
    ollama.set_deltas({ "a", "b", "c" });

    // No status arrives within 400 ms, so the time-out counts as a network error, not as an
    // interrupted stream.
    ollama.set_behaviour({ .delay_before_head = 3s });
    auto slow_head = complete("ollama", ollama.base_url());
    ASSERT_TRUE(slow_head.is_error());
    EXPECT_TRUE(slow_head.error_text().starts_with("Provider network error: ")) << slow_head.error_text();

    auto body = ollama.stream_body("m-1");
    // Splits the body into three pieces with two pauses: 300 bytes would be cut every 101. Each
    // pause of 300 ms is under the 400 ms limit but both together are over it, so a limit that
    // starts anew with each read would miss this.
    ollama.set_behaviour({ .delay_between_pieces = 300ms, .split_at = every_n_bytes(body.size(), body.size() / 3 + 1) });
    auto slow_body = complete("ollama", ollama.base_url());
    ASSERT_TRUE(slow_body.is_error());
    EXPECT_TRUE(slow_body.error_text().starts_with("Stream interrupted: ")) << slow_body.error_text();
}

TEST_F(ProviderStream, refuses_before_any_request_when_something_is_missing)
{
    FakeOpenAi openai;
    route({ { "openai", openai.base_url() }, { "deepseek", openai.base_url() }, { "gemini", openai.base_url() },
        { "anthropic", openai.base_url() }, { "openrouter", openai.base_url() } });
    for (auto const* id : { "openai", "anthropic", "gemini", "deepseek", "openrouter" })
        EXPECT_EQ(complete(id, "").error_text(), std::string("Missing OS Keychain API key for ") + id + ".");

    // With a key stored, the blank model is the only thing left to refuse; ollama needs no key and
    // shows the same check.
    ASSERT_TRUE(vault.set_secret("openai", key).is_ok());
    EXPECT_EQ(complete("openai", "", " \t ").error_text(), "Model identifier must not be empty.");
    EXPECT_EQ(complete("ollama", "", "").error_text(), "Model identifier must not be empty.");
    EXPECT_EQ(complete("OpenAI", "").error_text(), "Unsupported provider: OpenAI");
    EXPECT_EQ(complete("custom_openai", "http://10.0.0.2:8000").error_text(),
        "Non-loopback custom endpoints must use https:// to protect credentials and prompts.");

    // The openai key is still stored, but a failed read is reported as it is and not as a missing
    // key.
    vault.fail_reads_with("Failed reading OS keychain: locked");
    EXPECT_EQ(complete("openai", "").error_text(), "Failed reading OS keychain: locked");
    EXPECT_EQ(openai.request_count(), 0u);
}

TEST_F(ProviderStream, stops_at_the_caps_instead_of_filling_memory)
{
    FakeOpenAi server;

    // One line that never ends.
    server.set_behaviour({ .raw_body = "data: " + std::string(max_stream_line_bytes + 10, 'x') });
    // The line has no line feed, so the cap has to be checked while the line is still growing.
    EXPECT_EQ(complete("custom_openai", server.base_url()).error_text(),
        "Stream interrupted: stream line exceeds " + std::to_string(max_stream_line_bytes) + " bytes");

    // Lines within the cap that add up to too long an answer.
    server.set_behaviour({});
    // The division rounds down, so one more piece takes the sum over the cap: a cap of 2000000,
    // for example, would give 3 pieces and 2700000 bytes.
    server.set_deltas(std::vector<std::string>(max_answer_bytes / 900000 + 1, std::string(900000, 'y')));
    EXPECT_EQ(complete("custom_openai", server.base_url()).error_text(),
        "Stream interrupted: answer exceeds " + std::to_string(max_answer_bytes) + " bytes");

    // A huge error body is read only as far as it is shown.
    std::string body = "error " + std::string(32 * 1024 * 1024, 'z');
    server.set_behaviour({ .status = 500, .error_body = body });
    // The text shown is "error " and 234 z, out of the 32 MiB body.
    EXPECT_EQ(complete("custom_openai", server.base_url()).error_text(),
        "Provider HTTP 500 Internal Server Error: " + body.substr(0, 240));
}
