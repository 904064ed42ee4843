/*
 * Drives the application's harness process against a fake Ollama server and checks its detection,
 * pull and import commands from the outside. A test sets what the fake answers, sends a command
 * through the harness, then compares the reply, the requests the fake recorded and the progress
 * events. Commands that take no endpoint argument use the one in the harness's settings, so tests
 * store it before they call them. Event streams are opened before the command whose progress they
 * are to catch. The import tests swap the Python exporter for a shell script that writes down its
 * arguments.
 */
#include "fakes/providers/provider_fakes.h"
#include "platform/json.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"

#include "support/loopback_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

class OllamaThroughHarness : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    // Replaces the running harness with one that has the given environment. HOME and XDG_DATA_HOME
    // are assigned after the caller's entries arrive, so a test cannot override either of them
    // through this argument.
    void start(std::map<std::string, std::optional<std::string>> extra)
    {
        // The old harness must go first: the assignment below evaluates its right side before it
        // releases the old pointer, so without this line two harnesses would share one home folder
        // for a moment.
        harness.reset();
        extra["HOME"] = home.path().string();
        extra["XDG_DATA_HOME"] = std::nullopt;
        harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH, std::move(extra) });
    }

    // Uses EXPECT because ASSERT needs a function returning void. A daemon that is down still
    // gives an ok reply; its state is in the returned fields.
    Json detect(Json endpoint_override)
    {
        auto reply = harness->invoke("detect_ollama", Json { { "endpointOverride", std::move(endpoint_override) } });
        EXPECT_TRUE(reply.ok) << reply.error;
        return reply.value;
    }

    // Reads all settings, changes one and saves the whole object, so the other settings keep their
    // values. A failed ASSERT leaves only this helper; the calling test runs on.
    void store_endpoint(std::string const& endpoint)
    {
        auto settings = harness->invoke("get_settings");
        ASSERT_TRUE(settings.ok) << settings.error;
        settings.value["ollama_endpoint"] = endpoint;
        auto saved = harness->invoke("save_settings", Json { { "settings", settings.value } });
        ASSERT_TRUE(saved.ok) << saved.error;
    }

    FakeOllama ollama;
    TempDir home;
    // Declared last and therefore destroyed first, ahead of the home folder and the fake server it
    // uses.
    std::unique_ptr<HarnessProcess> harness;
};

} // namespace

// The steps share one fake and get further each time: no connection, then /api/version, /api/tags
// and /api/show. A failing route is set back with {} before the next step, which could not get
// past it otherwise.
TEST_F(OllamaThroughHarness, detection_reports_each_state_of_the_daemon)
{
    constexpr char const* not_installed = "Vorsel Doror 4B is NOT installed in Ollama. Base models (such as qwen3:4b) "
                                          "are never substituted automatically.";
    // A refused endpoint is reported as given, without any request.
    auto invalid = detect("");
    EXPECT_EQ(invalid["endpoint"], "");
    EXPECT_EQ(invalid["running"], false);
    EXPECT_EQ(invalid["vorsel_dovoz_note"], "Endpoint configuration invalid.");
    EXPECT_EQ(invalid["error"], "Invalid Ollama URL format");
    EXPECT_EQ(invalid["setup_instructions"].size(), 3u);
    // In URL syntax the text before the first colon is the scheme, here "localhost", which fits a
    // complaint about the scheme and not about the format.
    EXPECT_EQ(detect("localhost:11434")["error"], "Ollama endpoint must use http:// or https://");

    auto unreachable = detect("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    EXPECT_EQ(unreachable["running"], false);
    EXPECT_EQ(unreachable["vorsel_dovoz_note"], "Ollama daemon is unreachable. Security checks will fail closed.");
    // Only the start of the message is compared, because rfind with position 0 can match nowhere
    // else; the rest of the text is left open.
    EXPECT_EQ(unreachable["error"].get<std::string>().rfind("Connection failed: ", 0), 0u) << unreachable["error"];

    FakeBehaviour failing;
    failing.status = 503;
    failing.error_body = "{}";
    ollama.set_route_behaviour("/api/version", failing);
    auto unexpected = detect(ollama.base_url());
    EXPECT_EQ(unexpected["running"], false);
    EXPECT_EQ(unexpected["vorsel_dovoz_note"], "Ollama daemon returned an unexpected HTTP status.");
    EXPECT_EQ(unexpected["error"], "HTTP 503 Service Unavailable from Ollama /api/version");
    // One request in total: the earlier probes never reached the fake, and after the 503 on the
    // version route detection did not go on to the tags.
    EXPECT_EQ(ollama.request_count(), 1u);
    ollama.set_route_behaviour("/api/version", {});

    ollama.set_route_behaviour("/api/tags", failing);
    auto tags_failed = detect(ollama.base_url());
    // The version route answered, so the daemon counts as running even though its model list could
    // not be read.
    EXPECT_EQ(tags_failed["running"], true);
    EXPECT_EQ(tags_failed["models"], Json::array());
    EXPECT_EQ(tags_failed["vorsel_dovoz_note"], not_installed);
    EXPECT_EQ(tags_failed["error"], "HTTP 503 Service Unavailable from Ollama /api/tags");
    ollama.set_route_behaviour("/api/tags", {});

    ollama.set_models({ "qwen3:4b" });
    auto absent = detect(ollama.base_url());
    EXPECT_EQ(absent["version"], "0.6.5");
    EXPECT_EQ(absent["models"].size(), 1u);
    EXPECT_EQ(absent["vorsel_dovoz_installed"], false);
    EXPECT_EQ(absent["vorsel_dovoz_note"], not_installed);
    EXPECT_EQ(absent["error"], nullptr);

    // The name matches despite its capitals and its ":latest" tag. The list keeps the fake's
    // order, so the guard model is at index 1.
    ollama.set_models({ "qwen3:4b", "Vorsel-Guard-4B:latest" });
    auto verified = detect(ollama.base_url());
    EXPECT_EQ(verified["vorsel_dovoz_installed"], true);
    EXPECT_EQ(verified["vorsel_dovoz_verified"], true);
    EXPECT_EQ(verified["models"][1]["is_vorsel_dovoz_4b"], true);
    EXPECT_EQ(verified["vorsel_dovoz_note"], "Vorsel Doror 4B detected with Qwen3.5 family & ChatML template.");

    ollama.set_show_reply({ "<|im_start|>", "qwen3" });
    auto differs = detect(ollama.base_url());
    EXPECT_EQ(differs["vorsel_dovoz_verified"], false);
    EXPECT_EQ(differs["vorsel_dovoz_note"],
        "Model 'vorsel-guard-4b' is present, but its family/template differs from the verified Qwen3.5 export.");

    // An unreadable /api/show reply gives a third note, which claims neither a match nor a
    // difference.
    FakeBehaviour garbled;
    garbled.raw_body = "not json";
    ollama.set_route_behaviour("/api/show", garbled);
    EXPECT_EQ(detect(ollama.base_url())["vorsel_dovoz_note"], "Vorsel Doror 4B registered in Ollama.");
}

TEST_F(OllamaThroughHarness, detection_answers_in_key_order_and_probes_the_stored_endpoint)
{
    ollama.set_models({ "vorsel-guard-4b" });
    store_endpoint(ollama.base_url() + "//");
    httplib::Client client("127.0.0.1", harness->port());
    // The raw reply is fetched here because the order of keys is under test. A null override makes
    // detection fall back to the stored endpoint.
    auto raw = client.Post("/invoke", { { "X-Bridge-Key", harness->key() } },
        R"({"cmd":"detect_ollama","args":{"endpointOverride":null}})", "application/json");
    ASSERT_TRUE(raw);
    auto status = OrderedJson::parse(raw->body).at("value");
    std::vector<std::string> keys;
    for (auto const& item : status.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys,
        (std::vector<std::string> { "endpoint", "running", "version", "models", "vorsel_dovoz_installed",
            "vorsel_dovoz_verified", "vorsel_dovoz_note", "security_warning", "error", "setup_instructions" }));
    // The endpoint was stored with two extra slashes at its end; both are gone from the report.
    EXPECT_EQ(status["endpoint"], ollama.base_url());
    EXPECT_EQ(status["vorsel_dovoz_verified"], true);
    EXPECT_EQ(status["security_warning"], nullptr);
    ASSERT_EQ(ollama.request_count(), 3u);
    EXPECT_EQ(ollama.requests()[0].target, "/api/version");
}

namespace {

// Collects install progress and skips other events until next() yields nothing within 1500 ms.
// Each event starts a new wait, so an empty result means that none came in that time, and a call
// on a quiet stream takes that long.
std::vector<Json> drain(HarnessProcess::EventStream& stream)
{
    std::vector<Json> payloads;
    while (auto envelope = stream.next(1500ms)) {
        if ((*envelope)["event"] == "ollama-install-progress")
            payloads.push_back((*envelope)["payload"]);
    }
    return payloads;
}


} // namespace

TEST_F(OllamaThroughHarness, a_pull_streams_its_progress_and_ends_with_done)
{
    store_endpoint(ollama.base_url());
    auto events = harness->subscribe();

    // The blanks around the name are deliberate: both the request body and the events must carry
    // it trimmed.
    auto pulled = harness->invoke("pull_ollama_model", Json { { "model", " llama3.2:1b " }, { "userConsented", true } });
    ASSERT_TRUE(pulled.ok) << pulled.error;
    EXPECT_EQ(pulled.value, nullptr);
    EXPECT_EQ(ollama.last_request().body, R"({"model":"llama3.2:1b","stream":true})");

    auto progress = drain(*events);
    ASSERT_EQ(progress.size(), 7u);
    EXPECT_EQ(progress[0], (Json { { "operation", "pull" }, { "model", "llama3.2:1b" }, { "status", "pulling manifest" },
                               { "completed", nullptr }, { "total", nullptr }, { "done", false } }));
    // Reaching 1000 of 1000 at index 3 does not end the pull; the closing "success" comes at index
    // 6.
    EXPECT_EQ(progress[3]["completed"], 1000);
    EXPECT_EQ(progress[3]["total"], 1000);
    EXPECT_EQ(progress.back()["status"], "success");
    EXPECT_EQ(progress.back()["done"], true);

    // Refusals come back as the command's error, with no event and no request.
    auto requests = ollama.request_count();
    auto guard = harness->invoke("pull_ollama_model", Json { { "model", "vorsel-guard-4b" }, { "userConsented", true } });
    EXPECT_EQ(guard.error, "Vorsel Doror 4B is built from verified local training artifacts via the local importer, "
                           "not pulled as an unverified remote tag.");
    // Pasted unescaped into the request body, this name would close its string and add a field:
    // {"model":"m","insecure":true,"x":"","stream":true}.
    auto hostile = harness->invoke(
        "pull_ollama_model", Json { { "model", "m\",\"insecure\":true,\"x\":\"" }, { "userConsented", true } });
    EXPECT_EQ(hostile.error, "Invalid Ollama model identifier.");
    auto unconsented = harness->invoke("pull_ollama_model", Json { { "model", "m" }, { "userConsented", false } });
    EXPECT_EQ(unconsented.error, "Explicit user consent is required before installing models.");
    EXPECT_EQ(ollama.request_count(), requests);
    EXPECT_TRUE(drain(*events).empty());
}

// Its SetUp replaces the base one without calling it, so the harness starts once, with both
// folders already in its environment. Tests may add files to those folders while it runs.
class GuardImportThroughHarness : public OllamaThroughHarness {
protected:
    void SetUp() override
    {
        // Blanks and shell syntax in the folder name must reach the exporter
        // as one plain argument.
        project = workspace.path() / "guard project; touch pwned $(id)";
        std::filesystem::create_directories(project);
        start({ { "VORSEL_DOVOZ_PROJECT_DIR", project.string() },
            { "DOVOZ_TEST_EXPORTER_SCRIPTS_DIR", (workspace.path() / "scripts").string() } });
    }

    void install_fake_exporter()
    {
        write_file(workspace.path() / "scripts" / "export_vorsel_dovoz_ollama.py", "# stand-in\n");
        // The script saves its arguments one per line beside itself before it can exit. read fails
        // at end of input, so an empty standard input passes and a full line gives exit code 3. A
        // file named "fail" in the same folder makes it exit with 1.
        write_file(project / ".venv/bin/python",
            "#!/bin/sh\n"
            "dir=$(dirname \"$0\")\n"
            "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > \"$dir/arguments.txt\"\n"
            "if read -r line; then echo 'standard input was not empty' >&2; exit 3; fi\n"
            "if [ -e \"$dir/fail\" ]; then printf 'adapter checksum mismatch\\n' >&2; exit 1; fi\n"
            "printf 'Created vorsel-guard-4b\\n'\n",
            true);
    }

    HarnessProcess::Reply run_import()
    {
        return harness->invoke("import_vorsel_dovoz_model", Json { { "userConsented", true } });
    }

    TempDir workspace;
    std::filesystem::path project;
};

// Each step removes one obstacle, and the next error shows the order of the checks: consent,
// endpoint, exporter script, Python environment.
TEST_F(GuardImportThroughHarness, refuses_without_consent_and_for_a_remote_endpoint_before_looking_for_files)
{
    auto events = harness->subscribe();
    auto unconsented = harness->invoke("import_vorsel_dovoz_model", Json { { "userConsented", false } });
    EXPECT_EQ(unconsented.error, "Explicit user consent is required to export and import Vorsel Doror 4B.");

    store_endpoint("https://192.168.1.20:11434");
    EXPECT_EQ(run_import().error, "Local artifact import into Ollama only targets loopback endpoints for security.");

    // The IPv6 loopback address passes the endpoint check, so the missing script is reported next.
    store_endpoint("http://[::1]:11434");
    EXPECT_EQ(run_import().error, "export_vorsel_dovoz_ollama.py not found in Vorsel Doror package");
    write_file(workspace.path() / "scripts" / "export_vorsel_dovoz_ollama.py", "# stand-in\n");
    EXPECT_EQ(run_import().error,
        "Local Python MLX environment not found (.venv/bin/python). Run the export script manually from your terminal "
        "or configure Ollama manually.");
    EXPECT_TRUE(drain(*events).empty());
}

TEST_F(GuardImportThroughHarness, runs_the_exporter_with_the_exact_arguments)
{
    install_fake_exporter();
    store_endpoint("http://[::1]:11434/");
    auto events = harness->subscribe();

    auto imported = run_import();
    ASSERT_TRUE(imported.ok) << imported.error;
    EXPECT_EQ(imported.value, "Created vorsel-guard-4b\n");
    // One argument per line shows that the project folder, blanks included, arrived whole. The
    // host has lost the trailing slash it was stored with.
    EXPECT_EQ(read_text(project / ".venv/bin/arguments.txt"),
        (workspace.path() / "scripts" / "export_vorsel_dovoz_ollama.py").string() + "\n--guard-repo\n" + project.string()
            + "\n--model-name\nvorsel-guard-4b\n--ollama-host\nhttp://[::1]:11434\n");
    // A shell that parsed the folder name would have run "touch pwned" after the semicolon.
    EXPECT_FALSE(std::filesystem::exists(project / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(workspace.path() / "pwned"));

    auto progress = drain(*events);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0], (Json { { "operation", "import-guard" }, { "model", "vorsel-guard-4b" },
                               { "status", "Verifying PEFT checksum & fusing 8-bit MLX artifact..." },
                               { "completed", nullptr }, { "total", nullptr }, { "done", false } }));
    EXPECT_EQ(progress[1], (Json { { "operation", "import-guard" }, { "model", "vorsel-guard-4b" }, { "status", "success" },
                               { "completed", 100 }, { "total", 100 }, { "done", true } }));

    // A failing exporter's standard error is the answer; no event follows the first.
    write_file(project / ".venv/bin/fail", "");
    auto failed = run_import();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "Vorsel Doror 4B import failed: adapter checksum mismatch\n");
    // The first drain emptied the stream, so this one holds only the failed run's events.
    progress = drain(*events);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]["done"], false);
}
