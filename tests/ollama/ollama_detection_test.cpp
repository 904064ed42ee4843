/*
 * Runs the Ollama status probe with a real HTTP client against a fake daemon on this machine. A
 * probe asks for the version, then the model list, and then shows the first guard model if one is
 * listed; each test bends one of these replies and checks which fields of the status change. A bad
 * version or show reply only removes detail, while a bad list is reported in the error field.
 * Replies set on a route stay in force, so tests that probe repeatedly must replace them.
 */
#include "ollama/ollama_detection.h"

#include "fakes/providers/provider_fakes.h"
#include "platform/http_client.h"
#include "support/record_round_trip.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

constexpr char const* not_installed
    = "Vorsel Doror 4B is NOT installed in Ollama. Base models (such as qwen3:4b) are never substituted automatically.";
constexpr char const* registered = "Vorsel Doror 4B registered in Ollama.";
constexpr char const* differs
    = "Model 'vorsel-guard-4b' is present, but its family/template differs from the verified Qwen3.5 export.";

class OllamaDetection : public ::testing::Test {
protected:
    // The default timeouts suit the tests in which the daemon answers at once; those about slow
    // replies pass their own.
    OllamaStatus detect(OllamaProbeTimeouts timeouts = {})
    {
        return detect_ollama_status(*client, ollama.base_url(), timeouts);
    }

    // Puts the test's own text, valid JSON or not, in place of the route's usual reply.
    FakeBehaviour raw(std::string body)
    {
        FakeBehaviour behaviour;
        behaviour.raw_body = std::move(body);
        return behaviour;
    }

    std::shared_ptr<HttpClient> client = HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", ProxySettings {} })
                                             .release_value();
    FakeOllama ollama;
};

} // namespace

TEST(OllamaModelName, recognises_only_the_guard_model_and_its_tags)
{
    // The name is trimmed and compared without regard to case, and must be either the bare name or
    // the name followed by a colon. An empty tag passes, but a hyphen suffix or a "library/"
    // prefix makes it another model.
    for (auto const& [name, expected] : std::vector<std::pair<char const*, bool>> {
             { "vorsel-guard-4b", true },
             { "  Vorsel-Guard-4B:latest ", true },
             { "vorsel-guard-4b:q8", true },
             { "vorsel-guard-4b:", true },
             { "vorsel-guard-4b-test", false },
             { "vorsel-guard-4b-q8", false },
             { "library/vorsel-guard-4b", false },
             { "qwen3:4b", false },
             { "", false },
         })
        EXPECT_EQ(is_vorsel_dovoz_model_name(name), expected) << name;
}

TEST(OllamaStatus, reads_back_as_it_was_written_with_its_models)
{
    OllamaModelInfo model { "vorsel-guard-4b:q8", UINT64_MAX, "2025-01-01T00:00:00Z", "qwen3_5", "4.0B", "Q8_0", true };
    // The list holds the same model twice, so a reader that merged equal entries would be noticed,
    // as would one that lost the top values of a 64-bit size.
    expect_round_trip(OllamaStatus { "http://127.0.0.1:11434", true, "0.6.5", { model, model }, true, true,
        "note \u00e9", "warning", "error \"quoted\"", { "one", "two" } });
}

TEST_F(OllamaDetection, lists_models_with_their_details_and_verifies_the_first_guard_tag)
{
    // Two guard tags are listed after a base model, so the probe has to skip the first entry and
    // then choose between two matches.
    ollama.set_models({ "qwen3:4b", "vorsel-guard-4b:latest", "vorsel-guard-4b:q8" });
    auto status = detect();

    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.version, "0.6.5");
    ASSERT_EQ(status.models.size(), 3u);
    auto first = to_json(status.models[0]);
    EXPECT_EQ(to_compact_json(first),
        R"({"name":"qwen3:4b","size_bytes":2500000000,"modified_at":"2025-01-01T00:00:00Z","family":"qwen3",)"
        R"("parameter_size":"4.0B","quantization_level":"Q4_K_M","is_vorsel_dovoz_4b":false})");
    EXPECT_TRUE(status.vorsel_dovoz_installed);
    EXPECT_TRUE(status.vorsel_dovoz_verified);
    EXPECT_EQ(status.vorsel_dovoz_note, "Vorsel Doror 4B detected with Qwen3.5 family & ChatML template.");
    EXPECT_EQ(status.error, std::nullopt);
    // The fake listens on a loopback address, which is why plain HTTP brings no warning here.
    EXPECT_EQ(status.security_warning, std::nullopt);
    EXPECT_EQ(status.setup_instructions, default_setup_instructions());

    // Only the first guard tag is shown, by its name exactly as listed.
    auto requests = ollama.requests();
    // Three requests are the version, the list and a single show, although two guard tags are
    // present. The assertion also guards the index 2 below.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].path, "/api/show");
    EXPECT_EQ(requests[2].body, R"({"model":"vorsel-guard-4b:latest"})");
}

TEST_F(OllamaDetection, reads_daemon_bodies_by_the_strict_rules)
{
    // Each row bends the one route named by path and leaves the other at its usual reply. An empty
    // error_prefix means that no error is expected.
    struct Case {
        char const* label;
        std::string path;
        std::string body;
        bool running;
        std::optional<std::string> version;
        std::size_t models;
        std::optional<std::string> error_prefix;
    };
    // Gives the rows that bend only the version one model to find, which proves that the listing
    // still goes ahead.
    ollama.set_models({ "qwen3:4b" });
    // A missing key and a null are treated differently: without "models" the list is simply empty,
    // but "models":null is an error, and so is a null size. One bad entry or a repeated key
    // rejects the whole list, yet the daemon still counts as running.
    for (auto const& c : std::vector<Case> {
             { "version not JSON", "/api/version", "not json", true, std::nullopt, 1, std::nullopt },
             { "version null", "/api/version", R"({"version":null})", true, std::nullopt, 1, std::nullopt },
             { "version of wrong type", "/api/version", R"({"version":7})", true, std::nullopt, 1, std::nullopt },
             { "tags without models", "/api/tags", R"({"other":1})", true, "0.6.5", 0, std::nullopt },
             { "tag without name", "/api/tags", R"({"models":[{"size":1}]})", true, "0.6.5", 0,
                 "Invalid Ollama /api/tags payload: " },
             { "size null", "/api/tags", R"({"models":[{"name":"a","size":null}]})", true, "0.6.5", 0,
                 "Invalid Ollama /api/tags payload: " },
             { "repeated key", "/api/tags", R"({"models":[],"models":[]})", true, "0.6.5", 0,
                 "Invalid Ollama /api/tags payload: " },
             { "models null", "/api/tags", R"({"models":null})", true, "0.6.5", 0,
                 "Invalid Ollama /api/tags payload: " },
         }) {
        // Both routes are reset first, or the bent reply of an earlier row would still be active
        // in this one.
        ollama.set_route_behaviour("/api/version", {});
        ollama.set_route_behaviour("/api/tags", {});
        ollama.set_route_behaviour(c.path, raw(c.body));
        auto status = detect();
        EXPECT_EQ(status.running, c.running) << c.label;
        EXPECT_EQ(status.version, c.version) << c.label;
        EXPECT_EQ(status.models.size(), c.models) << c.label;
        EXPECT_EQ(status.vorsel_dovoz_note, not_installed) << c.label;
        if (c.error_prefix) {
            // Stops before the optional is dereferenced on the next line.
            ASSERT_TRUE(status.error) << c.label;
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // parser's own wording after the prefix is left open.
            EXPECT_EQ(status.error->rfind(*c.error_prefix, 0), 0u) << c.label << ": " << *status.error;
        } else {
            EXPECT_EQ(status.error, std::nullopt) << c.label;
        }
    }
}

TEST_F(OllamaDetection, a_tag_without_details_has_null_details)
{
    // Only the name is given. An absent size becomes 0 and an absent date an empty text, while
    // absent details become null, and the unknown key is ignored.
    ollama.set_route_behaviour("/api/tags", raw(R"({"models":[{"name":"m","extra":true}]})"));
    auto status = detect();
    ASSERT_EQ(status.models.size(), 1u);
    EXPECT_EQ(to_compact_json(to_json(status.models[0])),
        R"({"name":"m","size_bytes":0,"modified_at":"","family":null,"parameter_size":null,)"
        R"("quantization_level":null,"is_vorsel_dovoz_4b":false})");
}

TEST_F(OllamaDetection, a_show_reply_decides_between_verified_differs_and_registered)
{
    using Show = FakeOllama::ShowReply;
    // The guard model has to be listed, otherwise the probe would send no show request and the
    // replies below would go unused.
    ollama.set_models({ "vorsel-guard-4b" });
    struct Case {
        char const* label;
        Show show;
        bool verified;
        char const* note;
    };
    // Family and template must both fit. "qwen3.5" with the ChatML marker passes, while "qwen3"
    // with the same marker fails, and a missing value counts like a wrong one. The model counts as
    // installed in all rows, since that follows from the list alone.
    for (auto const& c : std::vector<Case> {
             { "qwen3.5 family", Show { "<|im_start|>user", "qwen3.5" }, true,
                 "Vorsel Doror 4B detected with Qwen3.5 family & ChatML template." },
             { "family without minor version", Show { "<|im_start|>user", "qwen3" }, false, differs },
             { "template without ChatML", Show { "[INST]", "qwen3_5" }, false, differs },
             { "no template", Show { std::nullopt, "qwen3_5" }, false, differs },
             { "no family", Show { "<|im_start|>", std::nullopt }, false, differs },
         }) {
        ollama.set_show_reply(c.show);
        auto status = detect();
        EXPECT_TRUE(status.vorsel_dovoz_installed) << c.label;
        EXPECT_EQ(status.vorsel_dovoz_verified, c.verified) << c.label;
        EXPECT_EQ(status.vorsel_dovoz_note, c.note) << c.label;
    }

    // An error reply carries neither key; a body that is not JSON or a show
    // that times out leaves the guard model merely registered.
    FakeBehaviour not_found;
    // The 404 still comes with a JSON body, so it is treated as an answer that does not fit and
    // not as a failed request.
    not_found.status = 404;
    not_found.error_body = R"({"error":"model not found"})";
    ollama.set_route_behaviour("/api/show", not_found);
    EXPECT_EQ(detect().vorsel_dovoz_note, differs);

    ollama.set_route_behaviour("/api/show", raw("<html>"));
    EXPECT_EQ(detect().vorsel_dovoz_note, registered);

    FakeBehaviour slow;
    // Ten times the 200 ms limit used below, so a slow test machine does not blur the result.
    slow.delay_before_head = 2s;
    ollama.set_route_behaviour("/api/show", slow);
    // The limits are for version, list and show in that order. Only the last is short, so the
    // first two requests succeed and the show alone times out.
    auto status = detect({ 3s, 5s, 200ms });
    EXPECT_TRUE(status.vorsel_dovoz_installed);
    EXPECT_FALSE(status.vorsel_dovoz_verified);
    EXPECT_EQ(status.vorsel_dovoz_note, registered);
    // A failed show only costs the verification; it is not reported as an error of the probe.
    EXPECT_EQ(status.error, std::nullopt);
}

TEST_F(OllamaDetection, a_tags_time_out_keeps_the_daemon_running_without_models)
{
    ollama.set_models({ "vorsel-guard-4b" });
    FakeBehaviour slow;
    slow.delay_before_head = 2s;
    ollama.set_route_behaviour("/api/tags", slow);
    // Only the middle limit, the one for the list, is below the two-second delay.
    auto status = detect({ 3s, 200ms, 3s });
    // The version had already been answered, so the daemon is known to run even though its list
    // never arrived in time.
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(status.models.empty());
    EXPECT_FALSE(status.vorsel_dovoz_installed);
    EXPECT_EQ(status.vorsel_dovoz_note, not_installed);
    ASSERT_TRUE(status.error);
    EXPECT_EQ(status.error->rfind("Failed reading Ollama models: ", 0), 0u) << *status.error;
    // No show request follows a failed listing.
    EXPECT_EQ(ollama.request_count(), 2u);
}
