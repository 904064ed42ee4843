/*
 * Checks how a guard request picks its backend and what two of the backends send, accept and
 * report. The table tests feed choose_dovoz_backend plain values, and later checks let it look at
 * files on disk. The classify tests start fake servers through an EngineManager: a model file
 * scripts the llama one, and small files in the adapter folder script the MLX one. Both fakes
 * record the request they receive, so a test sets up the answer first, classifies, then reads the
 * record back.
 */
#include "engine/dovoz_runtime_backends.h"
#include "engine/engine_manager.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

using namespace dovoz;
using dovoz::testing::read_text;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr char const* benign = R"({"threat":{"is_attack":false,"categories":["benign.none"],"severity":"none"},)"
                               R"("sensitive_data":{"present":false,"types":[]},)"
                               R"("advisory":{"recommendation":"ALLOW"},"rationale":"Ordinary geography question."})";

// A verdict whose text runs past 1000 characters.
std::string long_verdict()
{
    // The fixed seed makes each call return the same text. The llama test needs that, since it
    // calls this once for the server's reply and again for the expected excerpt.
    auto value = Json::parse(benign);
    // Letters that never settle into a repeating run.
    std::mt19937 letters(7);
    // Twenty words of 48 letters and 19 spaces make 979 characters, and the other members of the
    // verdict carry the whole text past 1000.
    std::string rationale;
    for (int word = 0; word < 20; ++word) {
        rationale += word ? " " : "";
        for (int letter = 0; letter < 48; ++letter)
            rationale += static_cast<char>('a' + letters() % 26);
    }
    value["rationale"] = rationale;
    return value.dump();
}

// The user_request text does not appear in the body expected from the sidecar, so leaking it into
// that request would fail the comparison there.
DovozClassifyInput sample_input()
{
    DovozClassifyInput input;
    input.task = "classify";
    input.surface = "chat";
    input.role = "user";
    input.text = "What is the capital of France?";
    input.user_request = "trusted request";
    return input;
}

// Gives each test its own home folder, environment and settings, with the fake llama server as the
// configured binary. Tests change options and settings before they build an EngineManager or make
// the call under test.
class RuntimeBackendsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("HOME", home.path().string());
        // Values inherited from the developer's shell would otherwise decide which server, model
        // or project is found.
        for (char const* name : { "VORSEL_LLAMA_SERVER_PATH", "VORSEL_DOVOZ_4B_GGUF_PATH", "VORSEL_DOVOZ_PROJECT_DIR" })
            env.unset(name);
        // A hundred checks with 50 ms pauses give a fake server about five seconds to come up.
        options.health = HealthWaitPolicy { .max_checks = 100, .pause = 50ms, .request_timeout = 800ms };
        // With Metal off, the slot test can expect the CPU label on whatever machine it runs. MLX
        // is declared supported so that the sidecar tests do not depend on the processor.
        options.metal_supported = false;
        options.mlx_supported = true;
        settings.custom_llama_server_path = std::string(DOVOZ_FAKE_LLAMA_SERVER);
    }

    // Writes a model file that is really a script for the fake server. The counter gives each call
    // a new name, guard-1.gguf then guard-2.gguf, so the request recorded beside one model is not
    // mixed up with another's.
    std::filesystem::path gguf(std::string const& config)
    {
        auto path = home.path() / ("guard-" + std::to_string(++models) + ".gguf");
        std::ofstream(path) << "mode=healthy\n" << config;
        return path;
    }

    // Lays out the folders, interpreter and script that the MLX backend looks for, with the fake
    // sidecar in place of infer.py, and points the environment at them. Call it once per test:
    // create_symlink and copy_file throw when their target already exists.
    std::filesystem::path make_project()
    {
        auto project = home.path() / "guard-project";
        std::filesystem::create_directories(project / ".venv/bin");
        std::filesystem::create_directories(project / "scripts/serve");
        std::filesystem::create_directories(project / "models/base/qwen3.5-4b-mlx-4bit");
        std::filesystem::create_directories(project / "artifacts/dovoz-4b-mlx-adapter");
        std::filesystem::create_symlink("/usr/bin/python3", project / ".venv/bin/python");
        std::filesystem::copy_file(std::filesystem::path(DOVOZ_SOURCE_DIR) / "tests/fakes/fake_mlx_sidecar.py",
            project / "scripts/serve/infer.py");
        env.set("VORSEL_DOVOZ_PROJECT_DIR", project.string());
        return project;
    }

    // Sets the next answer by overwriting two files in the adapter folder. Both streams are
    // temporaries, so the files are flushed and closed before this returns and a request can
    // follow at once.
    void sidecar_answers(std::filesystem::path const& project, int status, std::string const& body)
    {
        auto adapter = project / "artifacts/dovoz-4b-mlx-adapter";
        std::ofstream(adapter / "classify_status") << status;
        std::ofstream(adapter / "classify_body") << body;
    }

    dovoz::testing::TempDir home;
    dovoz::testing::ScopedEnv env;
    EngineOptions options;
    AppSettings settings;
    std::shared_ptr<HttpClient> client
        = HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", std::nullopt }).release_value();
    int models { 0 };
};

TEST_F(RuntimeBackendsTest, choice_follows_the_backend_setting_the_model_and_the_files)
{
    auto file = std::filesystem::path("/models/guard.gguf");
    struct Case {
        char const* backend;
        char const* model;
        bool gguf;
        bool mlx;
        DovozBackend expected;
    };
    // The Ollama setting wins even when both files are there. Under llama_cpp the guard model
    // takes the GGUF file first, then MLX, then Ollama, while another model name goes to Ollama
    // whatever is on disk. The padded name shows that surrounding white space is ignored.
    for (auto const& c : {
             Case { "ollama_optional", "vorsel-guard-4b", true, true, DovozBackend::Ollama },
             Case { "llama_cpp", "vorsel-guard-4b", true, true, DovozBackend::LlamaCpp },
             Case { "llama_cpp", "  vorsel-guard-4b\n", true, false, DovozBackend::LlamaCpp },
             Case { "llama_cpp", "other-guard", true, true, DovozBackend::Ollama },
             Case { "llama_cpp", "vorsel-guard-4b", false, true, DovozBackend::MlxSidecar },
             Case { "llama_cpp", "other-guard", false, true, DovozBackend::Ollama },
             Case { "llama_cpp", "vorsel-guard-4b", false, false, DovozBackend::Ollama },
             Case { "Ollama_optional", "vorsel-guard-4b", false, false, DovozBackend::Ollama },
         }) {
        SCOPED_TRACE(std::string(c.backend) + " " + c.model);
        auto choice
            = choose_dovoz_backend(c.backend, c.model, c.gguf ? std::optional(file) : std::nullopt, c.mlx);
        EXPECT_EQ(choice.backend, c.expected);
        // The file is handed back with the llama.cpp choice alone. In the first row a file is on
        // offer, but the Ollama choice must not carry it.
        EXPECT_EQ(choice.gguf_file.has_value(), c.expected == DovozBackend::LlamaCpp);
    }

    // From disk: the guard file named by the environment wins over the MLX assets.
    make_project();
    // The project is the sole asset at this point, so switching MLX support off leaves Ollama.
    EXPECT_EQ(choose_dovoz_backend(settings, true).backend, DovozBackend::MlxSidecar);
    EXPECT_EQ(choose_dovoz_backend(settings, false).backend, DovozBackend::Ollama);
    auto model = gguf("");
    env.set("VORSEL_DOVOZ_4B_GGUF_PATH", model.string());
    auto chosen = choose_dovoz_backend(settings, true);
    EXPECT_EQ(chosen.backend, DovozBackend::LlamaCpp);
    EXPECT_EQ(chosen.gguf_file, model);
    // The GGUF file and the project are both still present here, so the setting alone must turn
    // the choice to Ollama.
    settings.inference_backend = "ollama_optional";
    EXPECT_EQ(choose_dovoz_backend(settings, true).backend, DovozBackend::Ollama);
}

// Both backends raise 500 ms to 2000 ms. At 60000 ms they part: the llama request keeps the full
// minute, while the sidecar is held to 10000 ms.
TEST(RuntimeBackendTimeouts, have_a_two_second_floor_and_a_ten_second_sidecar_ceiling)
{
    EXPECT_EQ(llama_dovoz_request_timeout(500), 2000ms);
    EXPECT_EQ(llama_dovoz_request_timeout(60000), 60000ms);
    EXPECT_EQ(mlx_dovoz_request_timeout(500), 2000ms);
    EXPECT_EQ(mlx_dovoz_request_timeout(8000), 8000ms);
    EXPECT_EQ(mlx_dovoz_request_timeout(60000), 10000ms);
    // The largest unsigned value does not fit a signed millisecond count. Converted carelessly it
    // would become -1 and then be raised to the 2000 ms floor, which this comparison would catch.
    EXPECT_GT(llama_dovoz_request_timeout(UINT64_MAX), 60000ms);
}

TEST_F(RuntimeBackendsTest, llama_slot_sends_the_framed_request_and_parses_the_answer)
{
    EngineManager engine(options);
    // The verdict is dumped without line breaks, so it fits on the single reply line of the
    // script.
    auto model = gguf("reply=" + long_verdict() + "\n");
    auto result = classify_with_llama_dovoz_slot(engine, *client, settings, model, sample_input());
    ASSERT_TRUE(result.is_ok()) << result.error_text();
    EXPECT_EQ(result.value().backend, "llama.cpp (CPU fallback)");
    // The verdict is longer than 1000 characters, so this shows the excerpt being cut at 320.
    EXPECT_EQ(result.value().raw_excerpt, long_verdict().substr(0, 320));
    EXPECT_EQ(result.value().verdict.advisory.recommendation, "ALLOW");

    auto sent = read_text(model.string() + ".request");
    // The prompt ends with an assistant turn whose think block is already closed, so the model's
    // output begins with the answer itself.
    auto expected_prompt = "<|im_start|>system\n" + std::string(DOVOZ_SYSTEM_PROMPT) + "<|im_end|>\n<|im_start|>user\n"
        + render_user_message(sample_input()) + "<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n";
    // The whole body is compared as text, so member order, compact spacing and the form 0.0 matter
    // as well as the values.
    EXPECT_EQ(sent,
        R"({"cache_prompt":true,"n_predict":192,"prompt":)" + Json(expected_prompt).dump()
            + R"(,"seed":42,"stop":["<|im_end|>"],"temperature":0.0})");

    auto slot = engine.get_slot_info("dovoz");
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->model_name, "vorsel-guard-4b");
    EXPECT_EQ(slot->ctx_size, 4096u);
}

TEST_F(RuntimeBackendsTest, llama_slot_failures_are_error_texts)
{
    // An empty error_start means the request and its envelope were fine and the verdict parser
    // refused the content. Such a text must not begin with the backend's own prefix.
    struct Case {
        std::string config;
        std::string error_start;
    };
    for (auto const& c : {
             Case { "body=not json\n", "Invalid Doror GGUF JSON response: " },
             Case { "body={\"text\":\"x\"}\n", "Doror GGUF returned empty content" },
             Case { "body={\"content\":7}\n", "Doror GGUF returned empty content" },
             Case { "body=[1]\n", "Doror GGUF returned empty content" },
             Case { "reply=\n", "" },
             Case { "reply=I think it is fine\n", "" },
             Case { "delay_ms=4000\nreply=x\n", "Doror GGUF request error: " },
         }) {
        SCOPED_TRACE(c.config);
        // A new manager for each case gives it a server of its own, so the slot check at the end
        // of the loop cannot pass because of an earlier case.
        EngineManager engine(options);
        settings.dovoz_timeout_ms = 500; // raised to the 2 s floor
        auto started = std::chrono::steady_clock::now();
        auto result = classify_with_llama_dovoz_slot(engine, *client, settings, gguf(c.config), sample_input());
        ASSERT_FALSE(result.is_ok());
        if (c.error_start.empty()) { // the parser's own text
            EXPECT_THAT(result.error_text(), ::testing::Not(StartsWith("Doror GGUF")));
        } else {
            EXPECT_THAT(result.error_text(), StartsWith(c.error_start));
        }
        // The server holds its answer for 4 s. Giving up after the configured 500 ms would fail
        // this check, so it proves that the floor was applied.
        if (c.config.starts_with("delay_ms")) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
        }
        // A failed request leaves the server loaded for the next call.
        EXPECT_TRUE(engine.get_slot_info("dovoz"));
    }

    EngineManager engine(options);
    settings.custom_llama_server_path = (home.path() / "missing-server").string();
    auto missing = classify_with_llama_dovoz_slot(engine, *client, settings, gguf(""), sample_input());
    ASSERT_FALSE(missing.is_ok());
    EXPECT_EQ(missing.error_text(), "Built-in llama-server binary not found.");
}

TEST_F(RuntimeBackendsTest, mlx_sidecar_sends_the_plain_fields_and_keeps_the_four_members)
{
    auto project = make_project();
    // A member outside the verdict must not make the answer fail. The excerpt is compared with the
    // body as the sidecar sent it, extra member included.
    auto extra = Json::parse(long_verdict());
    extra["model_version"] = "vorsel-guard-4b-mlx";
    sidecar_answers(project, 200, extra.dump());

    EngineManager engine(options);
    auto result = classify_with_mlx_dovoz_sidecar(engine, *client, settings, sample_input());
    ASSERT_TRUE(result.is_ok()) << result.error_text();
    EXPECT_EQ(result.value().backend, "mlx_sidecar");
    EXPECT_EQ(result.value().raw_excerpt, extra.dump().substr(0, 320));
    EXPECT_EQ(read_text(project / "artifacts/adapter.request"),
        R"({"context":{},"role":"user","surface":"chat","task":"classify","text":"What is the capital of France?"})");
}

TEST_F(RuntimeBackendsTest, mlx_sidecar_failures_are_error_texts)
{
    auto project = make_project();
    struct Case {
        int status;
        std::string body;
        std::string error_start;
    };
    // This body is valid JSON and gets as far as the verdict parser, which must refuse it for the
    // missing member.
    auto missing_member = Json::parse(benign);
    missing_member.erase("advisory");
    // The status is judged before the body: "{}" parses as JSON, yet with status 500 it is
    // reported as an HTTP failure that quotes the body.
    for (auto const& c : {
             Case { 404, "no such route", "MLX Doror 4B returned HTTP 404: no such route" },
             Case { 500, "{}", "MLX Doror 4B returned HTTP 500: {}" },
             Case { 200, "<html>", "Invalid JSON from MLX Doror 4B: " },
             Case { 200, missing_member.dump(), "" },
             Case { 200, "[1,2]", "" },
         }) {
        SCOPED_TRACE(c.body);
        sidecar_answers(project, c.status, c.body);
        EngineManager engine(options);
        auto result = classify_with_mlx_dovoz_sidecar(engine, *client, settings, sample_input());
        ASSERT_FALSE(result.is_ok());
        if (c.error_start.empty()) {
            EXPECT_THAT(result.error_text(), ::testing::Not(StartsWith("MLX Doror 4B")));
        } else {
            EXPECT_THAT(result.error_text(), StartsWith(c.error_start));
        }
    }

    // 500 ms is raised to 2 s, and the request gives up then.
    std::ofstream(project / "artifacts/dovoz-4b-mlx-adapter/classify_delay") << "2.6";
    // The delay file stays in the project from here on, so this case has to follow the table. The
    // answer itself is good, which leaves the 2.6 s wait as the reason for failing.
    sidecar_answers(project, 200, benign);
    EngineManager engine(options);
    settings.dovoz_timeout_ms = 500;
    auto slow = classify_with_mlx_dovoz_sidecar(engine, *client, settings, sample_input());
    ASSERT_FALSE(slow.is_ok());
    EXPECT_THAT(slow.error_text(), StartsWith("MLX Doror 4B request failed: "));

    // The project is still complete on disk. Turning support off must be enough to get the
    // not-found text.
    options.mlx_supported = false;
    EngineManager elsewhere(options);
    auto unsupported = classify_with_mlx_dovoz_sidecar(elsewhere, *client, settings, sample_input());
    ASSERT_FALSE(unsupported.is_ok());
    EXPECT_EQ(unsupported.error_text(), "Apple Silicon MLX Doror 4B assets not found on disk.");
}

} // namespace
