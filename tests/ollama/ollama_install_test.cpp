/*
 * Tests the two ways a model gets into Ollama: pulling it by name from the daemon, and importing
 * the guard model through a local Python exporter. A pull checks consent, name and endpoint, then
 * sends one request and turns each usable line of the streamed reply into a progress event, so the
 * tests look at both the result and the recorded events. An import searches a list of places for
 * the exporter script and runs it with the guard project's Python, which small shell scripts
 * replace here. The event sink keeps what it has received, so tests that compare events over
 * several pulls clear it in between.
 */
#include "ollama/ollama_install.h"

#include "fakes/providers/provider_fakes.h"
#include "platform/events.h"
#include "platform/http_client.h"
#include "platform/runtime.h"
#include "support/record_round_trip.h"
#include "support/temp_dir.h"

#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

constexpr char const* guard_refusal = "Vorsel Doror 4B is built from verified local training artifacts via the local "
                                      "importer, not pulled as an unverified remote tag.";

class OllamaPull : public ::testing::Test {
protected:
    // Consent is fixed to true and the endpoint to the fake daemon, so tests about refusals or
    // other addresses call pull_ollama_model directly.
    Result<void> pull(std::string const& model, PullOptions options = {})
    {
        return pull_ollama_model(*client, events, ollama.base_url(), model, true, options);
    }

    // The events' payloads, compact.
    std::vector<std::string> payloads() const
    {
        std::vector<std::string> out;
        for (auto const& event : events.events_named("ollama-install-progress"))
            out.push_back(to_compact_json(event.payload));
        return out;
    }

    std::shared_ptr<HttpClient> client = HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", ProxySettings {} })
                                             .release_value();
    FakeOllama ollama;
    RecordingEventSink events;
};

// Builds the expected payload by hand for the model name "m". The numbers are passed as JSON text
// so that "null" and "5" fit the same parameter, and the status is inserted without escaping, so
// it must not contain quotes or backslashes.
std::string event(char const* status, char const* completed = "null", char const* total = "null", bool done = false)
{
    return std::string(R"({"operation":"pull","model":"m","status":")") + status + R"(","completed":)" + completed
        + R"(,"total":)" + total + R"(,"done":)" + (done ? "true" : "false") + "}";
}

} // namespace

TEST(OllamaProgressEvent, reads_back_as_it_was_written)
{
    expect_round_trip(OllamaProgressEvent { "import-guard", "vorsel-guard-4b", "pulling \u00e9", 5, UINT64_MAX, true });
}

TEST_F(OllamaPull, refuses_before_any_request)
{
    struct Case {
        std::string model;
        bool consent;
        std::string endpoint;
        std::string error;
    };
    auto const endpoint = ollama.base_url();
    // A length of 129 is one past the limit, and the inputs with spaces, "@", ";" or "?" fail on a
    // character that is not allowed. The guard model is recognised despite capitals, a tag or
    // surrounding spaces, and gets its own message because it must come from the importer.
    for (auto const& c : std::vector<Case> {
             { "m", false, endpoint, "Explicit user consent is required before installing models." },
             { "", true, endpoint, "Invalid Ollama model identifier." },
             { "   ", true, endpoint, "Invalid Ollama model identifier." },
             { std::string(129, 'a'), true, endpoint, "Invalid Ollama model identifier." },
             { "llama 3", true, endpoint, "Invalid Ollama model identifier." },
             { "user@host", true, endpoint, "Invalid Ollama model identifier." },
             { "m;rm -rf ~", true, endpoint, "Invalid Ollama model identifier." },
             { "m?x=1", true, endpoint, "Invalid Ollama model identifier." },
             { "VORSEL-GUARD-4B:latest", true, endpoint, guard_refusal },
             { " vorsel-guard-4b ", true, endpoint, guard_refusal },
             { "m", true, "ftp://127.0.0.1", "Ollama endpoint must use http:// or https://" },
         }) {
        auto result = pull_ollama_model(*client, events, c.endpoint, c.model, c.consent);
        ASSERT_TRUE(result.is_error()) << c.model;
        EXPECT_EQ(result.error_text(), c.error) << c.model;
    }
    // Checked after all rows: not one of the refusals reached the daemon or told the user
    // interface about progress.
    EXPECT_EQ(ollama.request_count(), 0u);
    EXPECT_TRUE(events.events().empty());
}

TEST_F(OllamaPull, streams_each_line_as_an_event_and_sends_the_trimmed_name)
{
    // The spaces around the name must be gone both in the request body and in each event.
    ASSERT_TRUE(pull("  llama3.2:1b  ").is_ok());
    auto request = ollama.last_request();
    EXPECT_EQ(request.path, "/api/pull");
    EXPECT_EQ(request.body, R"({"model":"llama3.2:1b","stream":true})");
    auto sent = events.events_named("ollama-install-progress");
    ASSERT_EQ(sent.size(), 7u);
    for (auto const& one : sent)
        EXPECT_EQ(one.payload["model"], "llama3.2:1b");
    EXPECT_EQ(to_compact_json(sent[2].payload),
        R"({"operation":"pull","model":"llama3.2:1b","status":"pulling 6a0746a1ec1a","completed":500,"total":1000,)"
        R"("done":false})");
    EXPECT_EQ(sent.back().payload["done"], true);

    // Names of the allowed characters, up to 128 bytes, are pulled as given.
    std::string longest = "a/b.c_d-e:" + std::string(118, 'x');
    // The prefix is 10 bytes and 118 more make 128, the longest name allowed. The assertion keeps
    // that sum right if the prefix is edited.
    ASSERT_EQ(longest.size(), 128u);
    EXPECT_TRUE(pull(longest).is_ok());
    // The guard name followed by a hyphen is a different model, so the refusal for the guard model
    // must not catch it.
    EXPECT_TRUE(pull("vorsel-guard-4b-mini").is_ok());
}

TEST_F(OllamaPull, handles_lines_by_their_shape_wherever_the_chunks_are_cut)
{
    // Ten lines give seven events. Text that is not JSON and blank or empty lines are skipped,
    // while "42" is valid JSON and so still produces an event.
    std::vector<std::string> lines {
        R"({"status":"pulling manifest"})",
        R"({"status":"downloading","completed":5,"total":10})",
        "not json",
        "   ",
        "",
        "42",
        R"({"status":7,"completed":2.5,"total":-1})",
        R"({"status":""})",
        "{\"status\":\"caf\xC3\xA9\"}\r",
        R"({"status":"success"})",
    };
    // A missing or non-text status becomes "pulling", but an empty text is kept as it is. The
    // numbers 2.5 and -1 are not whole non-negative counts, so they turn into null. The carriage
    // return leaves no trace, and only "success" sets done.
    std::vector<std::string> expected {
        event("pulling manifest"),
        event("downloading", "5", "10"),
        event("pulling"),
        event("pulling"),
        event(""),
        event("caf\xC3\xA9"),
        event("success", "null", "null", true),
    };
    ollama.set_pull_lines(lines);
    // Read after the lines are set, since the cut positions are worked out from the length of this
    // body.
    auto body = ollama.pull_body();
    // Step 0 sends the body uncut. Single bytes split the two-byte accented letter and separate
    // line ends from their lines, and pieces of 7 cut at places unrelated to the lines, yet the
    // events must be the same.
    for (std::size_t step : { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 7 } }) {
        FakeBehaviour cut;
        if (step > 0)
            cut.split_at = every_n_bytes(body.size(), step);
        ollama.set_route_behaviour("/api/pull", cut);
        // Without this the events of the previous round would still be in the sink and the
        // comparison would fail.
        events.clear();
        ASSERT_TRUE(pull("m").is_ok()) << step;
        EXPECT_EQ(payloads(), expected) << "pieces of " << step;
    }
}

TEST_F(OllamaPull, an_error_line_ends_the_pull_and_a_final_line_without_line_feed_is_dropped)
{
    ollama.set_pull_lines({ R"({"status":"pulling manifest"})", R"({"error":"pull model manifest: file does not exist"})",
        R"({"status":"success"})" });
    auto result = pull("m");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(), "Ollama error: pull model manifest: file does not exist");
    // Neither the error line nor the success line after it becomes an event; the error goes out
    // through the result alone.
    EXPECT_EQ(payloads(), std::vector<std::string> { event("pulling manifest") });

    events.clear();
    FakeBehaviour unterminated;
    // The second line has no line feed, so it is never complete. It gives no event, and the pull
    // still succeeds because the stream itself ended normally.
    unterminated.raw_body = "{\"status\":\"pulling manifest\"}\n{\"status\":\"success\"}";
    ollama.set_route_behaviour("/api/pull", unterminated);
    EXPECT_TRUE(pull("m").is_ok());
    EXPECT_EQ(payloads(), std::vector<std::string> { event("pulling manifest") });
}

TEST_F(OllamaPull, a_line_past_the_cap_ends_the_pull_instead_of_growing_the_buffer)
{
    FakeBehaviour endless;
    // The first line takes 16 bytes with its line feed, and the rest is one line that does not
    // end. If the pieces arrive as cut, four of them hold 16368 bytes of it, just under the cap of
    // 16384, and the fifth goes past it.
    endless.raw_body = "{\"status\":\"ok\"}\n" + std::string(64 * 1024, 'x');
    endless.split_at = every_n_bytes(endless.raw_body->size(), 4096);
    ollama.set_route_behaviour("/api/pull", endless);
    PullOptions options;
    options.max_line_bytes = 16 * 1024;
    auto result = pull("m", options);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(), "Pull stream error: stream line exceeds 16384 bytes");
    // The complete line before the endless one is still reported, so the cap applies to a single
    // line and not to the stream as a whole.
    EXPECT_EQ(payloads(), std::vector<std::string> { event("ok") });
}

TEST_F(OllamaPull, reports_transport_status_and_stream_failures_with_their_prefixes)
{
    // Nothing listens on the closed port, so the connection itself fails and the message has the
    // connecting prefix, not the stream prefix.
    auto refused = pull_ollama_model(
        *client, events, "http://127.0.0.1:" + std::to_string(closed_port()), "m", true);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error_text().rfind("Failed connecting to Ollama for pull: ", 0), 0u) << refused.error_text();

    FakeBehaviour missing;
    missing.status = 404;
    missing.error_body = R"({"error":"not found"})";
    ollama.set_route_behaviour("/api/pull", missing);
    auto status = pull("m");
    ASSERT_TRUE(status.is_error());
    // The message is made from the status line; the text in the error body is not passed on.
    EXPECT_EQ(status.error_text(), "Ollama pull failed with HTTP 404 Not Found");

    FakeBehaviour cut;
    cut.split_at = { 10, 40 };
    // The connection ends after 45 bytes of the body. The response had already begun, so this is a
    // stream error and not a connection error.
    cut.cut_off_after = 45;
    ollama.set_route_behaviour("/api/pull", cut);
    auto broken = pull("m");
    ASSERT_TRUE(broken.is_error());
    EXPECT_EQ(broken.error_text().rfind("Pull stream error: ", 0), 0u) << broken.error_text();

    FakeBehaviour slow;
    slow.split_at = { 31 };
    // The pause falls inside the body and is longer than the 300 ms limit, which shows that the
    // limit also covers the stream and not just the wait for the response.
    slow.delay_between_pieces = 2s;
    ollama.set_route_behaviour("/api/pull", slow);
    events.clear();
    PullOptions short_limit;
    short_limit.timeout = 300ms;
    auto timed_out = pull("m", short_limit);
    ASSERT_TRUE(timed_out.is_error());
    EXPECT_EQ(timed_out.error_text().rfind("Pull stream error: ", 0), 0u) << timed_out.error_text();
    // Whether the first piece is handled before the limit strikes depends on timing, so both no
    // event and one event are accepted.
    EXPECT_TRUE(events.events().size() <= 1u);
}


TEST(GuardImport, looks_for_the_exporter_in_the_resources_first_and_the_source_tree_last)
{
    TempDir root;
    GuardImportLocations locations { root.path() / "Resources", root.path() / "src/scripts", root.path() / "guard" };
    // No file has been written yet, so the list names places to look and says nothing about which
    // of them exist.
    auto candidates = exporter_script_candidates(locations);
    EXPECT_EQ(candidates,
        (std::vector<std::filesystem::path> { root.path() / "Resources/export_vorsel_dovoz_ollama.py",
            root.path() / "Resources/_up_/scripts/export_vorsel_dovoz_ollama.py",
            root.path() / "src/scripts/export_vorsel_dovoz_ollama.py" }));
    auto without_resources = locations;
    // Without a resource folder both places below it disappear, and the source tree is the only
    // one left.
    without_resources.resource_dir.reset();
    EXPECT_EQ(exporter_script_candidates(without_resources),
        std::vector<std::filesystem::path> { root.path() / "src/scripts/export_vorsel_dovoz_ollama.py" });
    // A package build knows no source tree: only the resources are searched.
    auto packaged = locations;
    packaged.source_scripts_dir.reset();
    EXPECT_EQ(exporter_script_candidates(packaged),
        (std::vector<std::filesystem::path> { candidates[0], candidates[1] }));
    // The script now exists only in the source tree. The packaged import below must still fail,
    // which proves that it does not look there.
    write_file(candidates[2], "");
    {
        Runtime runtime;
        RecordingEventSink events;
        EXPECT_EQ(import_vorsel_dovoz_model(runtime, events, "http://localhost:11434", true, packaged).error_text(),
            "export_vorsel_dovoz_ollama.py not found in Vorsel Doror package");
    }

    // The exporter echoes the script it was given: the first existing candidate wins.
    write_file(candidates[1], "");
    write_file(root.path() / "guard/.venv/bin/python", "#!/bin/sh\nprintf '%s' \"$1\"\n", true);
    Runtime runtime;
    RecordingEventSink events;
    auto imported = import_vorsel_dovoz_model(runtime, events, "http://localhost:11434", true, locations);
    ASSERT_TRUE(imported.is_ok()) << imported.error_text();
    // The copy in the source tree exists as well, so this result comes from the order of the list
    // and not from there being a single match.
    EXPECT_EQ(imported.value(), candidates[1].string());

    // Without a guard project directory there is no Python environment to run.
    auto no_project = locations;
    // The exporter script can still be found, so the refusal comes from the missing Python
    // environment alone.
    no_project.project_dir.reset();
    auto refused = import_vorsel_dovoz_model(runtime, events, "http://localhost:11434", true, no_project);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error_text().rfind("Local Python MLX environment not found", 0), 0u);
}

TEST(GuardImport, an_exporter_that_cannot_start_is_a_launch_failure)
{
    TempDir root;
    GuardImportLocations locations { std::nullopt, root.path() / "scripts", root.path() / "guard" };
    // The script has to exist, otherwise the import would stop at the search and not get as far as
    // starting Python.
    write_file(root.path() / "scripts/export_vorsel_dovoz_ollama.py", "");
    // Present but not executable.
    write_file(root.path() / "guard/.venv/bin/python", "#!/bin/sh\n");
    Runtime runtime;
    RecordingEventSink events;
    auto result = import_vorsel_dovoz_model(runtime, events, "http://127.0.0.1:11434", true, locations);
    ASSERT_TRUE(result.is_error());
    // The system refuses to run a file without the execute permission, and its reason is added to
    // the launch message. This differs from the error for a missing environment because the Python
    // file is there.
    EXPECT_EQ(result.error_text(), "Failed launching local artifact exporter: Permission denied");
}
