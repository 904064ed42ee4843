/*
 * Two routes share one progress event. The pull validates the name and endpoint, then feeds each
 * streamed chunk through a line splitter into a line handler, which emits events or returns the
 * daemon's error. The import turns a set of locations into a script and a Python interpreter, runs
 * them in a blocking task and returns the captured output. Stream callbacks can only stop the
 * transfer, so they leave their reason in a local that is read afterwards. The one shared state is
 * the scripts directory override, guarded by a mutex.
 */
#include "ollama/ollama_install.h"

#include "models/model_catalogue.h"
#include "models/model_paths.h"
#include "ollama/endpoint_assessment.h"
#include "ollama/exporter_location_test_seam.h"
#include "ollama/ollama_detection.h"
#include "platform/bundle_resources.h"
#include "platform/event_names.h"
#include "platform/events.h"
#include "platform/http_client.h"
#include "platform/line_splitter.h"
#include "platform/process.h"
#include "platform/runtime.h"

#include <exception>
#include <mutex>

namespace dovoz {

namespace {

// Joined to each candidate directory; the "not found" error in import_vorsel_dovoz_model spells
// the name out again, so a rename must change both.
constexpr char const* exporter_script_name = "export_vorsel_dovoz_ollama.py";

std::mutex g_scripts_dir_mutex;
std::optional<std::filesystem::path> g_scripts_dir_override; // Guarded by g_scripts_dir_mutex.

// Compares ASCII ranges directly, so the locale has no say and bytes from 0x80 up are refused.
bool is_model_identifier_character(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '/' || c == ':' || c == '_';
}

// Accepts 1 to 128 bytes. "llama3.2:1b" passes; "my model" fails at the inner space, which
// trimming in the caller does not remove.
bool is_valid_model_identifier(std::string_view name)
{
    if (name.empty() || name.size() > 128)
        return false;
    for (unsigned char c : name) {
        if (!is_model_identifier_character(c))
            return false;
    }
    return true;
}

// A missing key, a negative number, a fraction or a string gives nullopt, so an odd count leaves
// the progress field empty instead of ending the pull.
std::optional<std::uint64_t> count_of(Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>();
    // The sign is tested before the cast, because -1 would otherwise turn into
    // 18446744073709551615.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return std::nullopt;
}

// One line of the pull stream. An error carried by the line is returned; any
// other line that is JSON becomes one event.
Result<void> handle_pull_line(EventSink& events, std::string const& model, std::string const& raw_line)
{
    auto line = replace_invalid_utf8(raw_line);
    if (trim_whitespace(line).empty())
        return {};
    auto parsed = parse_json_strict(line);
    // A line that does not parse counts as handled, so stray output does not end the pull.
    if (parsed.is_error())
        return {};
    auto const& value = parsed.value();

    OllamaProgressEvent event;
    event.operation = "pull";
    event.model = model;
    // Stays in place when the line has no string "status", or is JSON but not an object.
    event.status = "pulling";
    if (value.is_object()) {
        // Looked at before the status, so a line carrying both ends the pull without emitting an
        // event.
        if (auto error = value.find("error"); error != value.end() && error->is_string())
            return Error("Ollama error: " + error->get<std::string>());
        if (auto status = value.find("status"); status != value.end() && status->is_string())
            event.status = status->get<std::string>();
        event.completed = count_of(value, "completed");
        event.total = count_of(value, "total");
    }
    event.done = event.status == "success";
    emit(events, ollama_install_progress_event, event);
    return {};
}

bool entry_exists(std::filesystem::path const& path)
{
    // The error_code overload does not throw on a failed lookup; a path that cannot be examined
    // counts as absent and the search moves on.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace

Result<void> pull_ollama_model(HttpClient& client, EventSink& events, std::string_view ollama_endpoint,
    std::string_view model, bool user_consented, PullOptions const& options)
{
    if (!user_consented)
        return Error("Explicit user consent is required before installing models.");
    auto name = trim_whitespace(model);
    if (!is_valid_model_identifier(name))
        return Error("Invalid Ollama model identifier.");
    // Tests the trimmed name, so surrounding spaces do not hide the guard model's name.
    if (is_vorsel_dovoz_model_name(name))
        return Error("Vorsel Doror 4B is built from verified local training artifacts via the local importer, not "
                     "pulled as an unverified remote tag.");
    auto assessment = TRY(assess_ollama_endpoint(ollama_endpoint));

    OrderedJson body = OrderedJson::object();
    body["model"] = name;
    body["stream"] = true;
    auto request = HttpRequest::post(assessment.endpoint + "/api/pull", HttpBody::json(body));
    request.timeout = options.timeout;

    // Lives outside the callback because a JSON line may be spread over several chunks, and its
    // beginning must survive until the rest arrives.
    LineSplitter splitter(options.max_line_bytes);
    bool head_seen = false;
    std::optional<std::string> failure;
    auto result = client.stream(
        request,
        [&](std::string_view chunk) {
            auto lines = splitter.feed(chunk);
            if (lines.is_error()) {
                failure = "Pull stream error: " + lines.error_text();
                return false;
            }
            for (auto const& line : lines.value()) {
                if (auto handled = handle_pull_line(events, name, line); handled.is_error()) {
                    failure = handled.error_text();
                    return false;
                }
            }
            return true;
        },
        [&](HttpResponseHead const& head) {
            // Set before the status check: it records that the daemon answered at all, which later
            // separates a failed connection from a broken stream.
            head_seen = true;
            if (!head.is_success()) {
                failure = "Ollama pull failed with HTTP " + http_status_text(head.status);
                return false;
            }
            return true;
        });
    // Comes before the look at result, since a callback that stopped the stream has the precise
    // reason, whatever the client reports for the stop.
    if (failure)
        return Error(*failure);
    if (result.is_error()) {
        if (!head_seen)
            return Error("Failed connecting to Ollama for pull: " + result.error_text());
        return Error("Pull stream error: " + result.error_text());
    }
    // Bytes after the last line feed are an unfinished line and are dropped.
    return {};
}

GuardImportLocations default_guard_import_locations()
{
    GuardImportLocations locations;
    locations.resource_dir = bundle_resource_dir();
    {
        // Held only while the override is copied. An override wins over the compiled-in directory,
        // which is used only when this leaves the field empty.
        std::lock_guard lock(g_scripts_dir_mutex);
        locations.source_scripts_dir = g_scripts_dir_override;
    }
#ifdef DOVOZ_EXPORTER_SCRIPTS_DIR
    // Only a development build knows the source tree it came from.
    if (!locations.source_scripts_dir)
        locations.source_scripts_dir = std::filesystem::path(DOVOZ_EXPORTER_SCRIPTS_DIR);
#endif
    locations.project_dir = configured_dovoz_project_dir();
    return locations;
}

// Builds paths without touching the disk; the import takes the first that exists. Bundled copies
// come before the source tree, and with neither directory set the list is empty.
std::vector<std::filesystem::path> exporter_script_candidates(GuardImportLocations const& locations)
{
    std::vector<std::filesystem::path> candidates;
    if (locations.resource_dir) {
        candidates.push_back(*locations.resource_dir / exporter_script_name);
        candidates.push_back(*locations.resource_dir / "_up_" / "scripts" / exporter_script_name);
    }
    if (locations.source_scripts_dir)
        candidates.push_back(*locations.source_scripts_dir / exporter_script_name);
    return candidates;
}

Result<std::string> import_vorsel_dovoz_model(Runtime& runtime, EventSink& events, std::string_view ollama_endpoint,
    bool user_consented, GuardImportLocations const& locations)
{
    if (!user_consented)
        return Error("Explicit user consent is required to export and import Vorsel Doror 4B.");
    auto assessment = TRY(assess_ollama_endpoint(ollama_endpoint));
    if (!assessment.is_loopback)
        return Error("Local artifact import into Ollama only targets loopback endpoints for security.");

    std::optional<std::filesystem::path> script;
    for (auto const& candidate : exporter_script_candidates(locations)) {
        if (entry_exists(candidate)) {
            script = candidate;
            break;
        }
    }
    if (!script)
        return Error("export_vorsel_dovoz_ollama.py not found in Vorsel Doror package");

    // Set only when project_dir has a value, so the dereference of project_dir in the arguments
    // below relies on the early return for a missing interpreter.
    std::optional<std::filesystem::path> python;
    if (locations.project_dir && entry_exists(*locations.project_dir / ".venv/bin/python"))
        python = *locations.project_dir / ".venv/bin/python";
    if (!python)
        return Error("Local Python MLX environment not found (.venv/bin/python). Run the export script manually "
                     "from your terminal or configure Ollama manually.");

    // Emitted only once script and interpreter are found, so a failed precondition produces no
    // event.
    OllamaProgressEvent started;
    started.operation = "import-guard";
    started.model = std::string(vorsel_dovoz_ollama_model);
    started.status = "Verifying PEFT checksum & fusing 8-bit MLX artifact...";
    emit(events, ollama_install_progress_event, started);

    // An argument vector, never a shell: no path or address can change what runs.
    ProcessOptions options;
    options.executable = *python;
    options.arguments = { script->string(), "--guard-repo", locations.project_dir->string(), "--model-name",
        std::string(vorsel_dovoz_ollama_model), "--ollama-host", assessment.endpoint };
    options.environment = current_environment();

    // A placeholder that is not returned: get() either replaces it or throws, and both handlers
    // return.
    Result<CapturedOutput> captured = Error("the task did not run");
    try {
        // get() waits for the task and rethrows what it threw. The lambda is mutable so that its
        // own options can be moved on; the outer options are spent after this.
        captured = runtime.spawn_blocking([options = std::move(options)]() mutable {
                              return run_and_capture(std::move(options));
                          }).get();
    } catch (std::exception const& error) {
        return Error(std::string("Importer task failed: ") + error.what());
    } catch (...) {
        return Error("Importer task failed: the task ended with an unknown error");
    }
    if (captured.is_error())
        return Error("Failed launching local artifact exporter: " + captured.error_text());
    auto const& output = captured.value();
    // The exporter ran but reported failure, so its standard error becomes the message; standard
    // output is used only on success.
    if (!output.status.success())
        return Error("Vorsel Doror 4B import failed: " + replace_invalid_utf8(output.stderr_text));

    OllamaProgressEvent finished;
    finished.operation = "import-guard";
    finished.model = std::string(vorsel_dovoz_ollama_model);
    finished.status = "success";
    // Fixed values that mark completion, not measured progress.
    finished.completed = 100;
    finished.total = 100;
    finished.done = true;
    emit(events, ollama_install_progress_event, finished);
    return replace_invalid_utf8(output.stdout_text);
}

namespace test_seam {

// Holds for the whole process until cleared. Locations already built keep their own copy of the
// earlier value.
void set_exporter_scripts_dir_for_testing(std::filesystem::path directory)
{
    std::lock_guard lock(g_scripts_dir_mutex);
    g_scripts_dir_override = std::move(directory);
}

void clear_exporter_scripts_dir_for_testing()
{
    std::lock_guard lock(g_scripts_dir_mutex);
    g_scripts_dir_override.reset();
}

} // namespace test_seam

} // namespace dovoz
