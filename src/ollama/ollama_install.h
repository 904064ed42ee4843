#pragma once
// The two consented ways a model gets into the user's Ollama daemon: a pull
// of a public model by name, relaying the daemon's streamed progress, and the
// guard model's import, which runs the local exporter instead of downloading
// it. Both report through "ollama-install-progress"; failures come back only
// as error texts. Both block the calling task until they end; any thread.

#include "platform/event_names.h"
#include "platform/events.h"
#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

class EventSink;
class HttpClient;
class Runtime;

struct OllamaProgressEvent {
    std::string operation; // "pull" or "import-guard"
    std::string model;
    std::string status;
    std::optional<std::uint64_t> completed;
    std::optional<std::uint64_t> total;
    bool done { false };

    bool operator==(OllamaProgressEvent const&) const = default;
};

DOVOZ_RECORD(OllamaProgressEvent,
    field("operation", &S::operation),
    field("model", &S::model),
    field("status", &S::status),
    field("completed", &S::completed),
    field("total", &S::total),
    field("done", &S::done));

inline constexpr Event<OllamaProgressEvent> ollama_install_progress_event { event_names::ollama_install_progress };

struct PullOptions {
    // The whole exchange, streamed body included.
    std::chrono::milliseconds timeout { std::chrono::seconds(600) };
    // A progress line is a few hundred bytes; a daemon that never sends a
    // line feed must not make the buffer grow without end.
    std::size_t max_line_bytes { 1024 * 1024 };
};

// Asks the daemon at ollama_endpoint to pull the model and relays each
// progress line as an event. The name goes only into the JSON body.
Result<void> pull_ollama_model(HttpClient& client, EventSink& events, std::string_view ollama_endpoint,
    std::string_view model, bool user_consented, PullOptions const& options = {});

// Where the guard import looks for its exporter and its Python environment.
struct GuardImportLocations {
    // The application's resource directory, when it can be resolved.
    std::optional<std::filesystem::path> resource_dir;
    // The source tree's scripts folder; development builds only.
    std::optional<std::filesystem::path> source_scripts_dir;
    // The guard project directory, when configured.
    std::optional<std::filesystem::path> project_dir;
};

// The locations of this build: the bundle's resources folder
// (bundle_resource_dir), in a development build the source tree's scripts
// folder, and the guard project directory.
[[nodiscard]] GuardImportLocations default_guard_import_locations();

// The exporter paths in the order they are tried.
[[nodiscard]] std::vector<std::filesystem::path> exporter_script_candidates(GuardImportLocations const& locations);

// Runs the exporter on the runtime's blocking pool and waits for it; answers
// its standard output.
Result<std::string> import_vorsel_dovoz_model(Runtime& runtime, EventSink& events, std::string_view ollama_endpoint,
    bool user_consented, GuardImportLocations const& locations);

} // namespace dovoz
