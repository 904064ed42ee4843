#include "fakes/providers/provider_fakes.h"
#include "platform/json.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"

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

int closed_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class OllamaThroughHarness : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(std::map<std::string, std::optional<std::string>> extra)
    {
        harness.reset();
        extra["HOME"] = home.path().string();
        extra["XDG_DATA_HOME"] = std::nullopt;
        harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH, std::move(extra) });
    }

    Json detect(Json endpoint_override)
    {
        auto reply = harness->invoke("detect_ollama", Json { { "endpointOverride", std::move(endpoint_override) } });
        EXPECT_TRUE(reply.ok) << reply.error;
        return reply.value;
    }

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
    std::unique_ptr<HarnessProcess> harness;
};

} // namespace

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
    EXPECT_EQ(detect("localhost:11434")["error"], "Ollama endpoint must use http:// or https://");

    auto unreachable = detect("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    EXPECT_EQ(unreachable["running"], false);
    EXPECT_EQ(unreachable["vorsel_dovoz_note"], "Ollama daemon is unreachable. Security checks will fail closed.");
    EXPECT_EQ(unreachable["error"].get<std::string>().rfind("Connection failed: ", 0), 0u) << unreachable["error"];

    FakeBehaviour failing;
    failing.status = 503;
    failing.error_body = "{}";
    ollama.set_route_behaviour("/api/version", failing);
    auto unexpected = detect(ollama.base_url());
    EXPECT_EQ(unexpected["running"], false);
    EXPECT_EQ(unexpected["vorsel_dovoz_note"], "Ollama daemon returned an unexpected HTTP status.");
    EXPECT_EQ(unexpected["error"], "HTTP 503 Service Unavailable from Ollama /api/version");
    EXPECT_EQ(ollama.request_count(), 1u);
    ollama.set_route_behaviour("/api/version", {});

    ollama.set_route_behaviour("/api/tags", failing);
    auto tags_failed = detect(ollama.base_url());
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
    EXPECT_EQ(status["endpoint"], ollama.base_url());
    EXPECT_EQ(status["vorsel_dovoz_verified"], true);
    EXPECT_EQ(status["security_warning"], nullptr);
    ASSERT_EQ(ollama.request_count(), 3u);
    EXPECT_EQ(ollama.requests()[0].target, "/api/version");
}
