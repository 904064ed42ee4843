#pragma once
// A read-only probe of an Ollama daemon: its version, its installed models and
// whether the guard model is present and looks like the verified export. The
// probe never fails; every problem is reported inside the status. Blocks the
// calling thread for up to about eleven seconds; any thread.

#include "platform/json.h"
#include "platform/record.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

class HttpClient;

// The guard model's name in Ollama.
inline constexpr std::string_view vorsel_dovoz_ollama_model = "vorsel-guard-4b";

struct OllamaModelInfo {
    std::string name;
    std::uint64_t size_bytes { 0 };
    std::string modified_at;
    std::optional<std::string> family;
    std::optional<std::string> parameter_size;
    std::optional<std::string> quantization_level;
    bool is_vorsel_dovoz_4b { false };

    bool operator==(OllamaModelInfo const&) const = default;
};

DOVOZ_RECORD(OllamaModelInfo,
    field("name", &S::name),
    field("size_bytes", &S::size_bytes),
    field("modified_at", &S::modified_at),
    field("family", &S::family),
    field("parameter_size", &S::parameter_size),
    field("quantization_level", &S::quantization_level),
    field("is_vorsel_dovoz_4b", &S::is_vorsel_dovoz_4b));

struct OllamaStatus {
    std::string endpoint;
    bool running { false };
    std::optional<std::string> version;
    std::vector<OllamaModelInfo> models;
    bool vorsel_dovoz_installed { false };
    bool vorsel_dovoz_verified { false };
    std::string vorsel_dovoz_note;
    std::optional<std::string> security_warning;
    std::optional<std::string> error;
    std::vector<std::string> setup_instructions;

    bool operator==(OllamaStatus const&) const = default;
};

DOVOZ_RECORD(OllamaStatus,
    field("endpoint", &S::endpoint),
    field("running", &S::running),
    field("version", &S::version),
    field("models", &S::models),
    field("vorsel_dovoz_installed", &S::vorsel_dovoz_installed),
    field("vorsel_dovoz_verified", &S::vorsel_dovoz_verified),
    field("vorsel_dovoz_note", &S::vorsel_dovoz_note),
    field("security_warning", &S::security_warning),
    field("error", &S::error),
    field("setup_instructions", &S::setup_instructions));

// True for "vorsel-guard-4b" and "vorsel-guard-4b:<tag>", after trimming and
// ignoring ASCII case.
[[nodiscard]] bool is_vorsel_dovoz_model_name(std::string_view name);

// The three fixed setup steps shown beside every status.
[[nodiscard]] std::vector<std::string> default_setup_instructions();

// Each bounds its whole exchange, body included.
struct OllamaProbeTimeouts {
    std::chrono::milliseconds version { std::chrono::seconds(3) };
    std::chrono::milliseconds tags { std::chrono::seconds(5) };
    std::chrono::milliseconds show { std::chrono::seconds(3) };
};

// Probes /api/version, /api/tags and, for the first guard-model tag,
// /api/show, one after another.
[[nodiscard]] OllamaStatus detect_ollama_status(
    HttpClient& client, std::string_view endpoint, OllamaProbeTimeouts const& timeouts = {});

} // namespace dovoz
