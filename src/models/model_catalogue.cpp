/*
 * Turns two sets of built-in model constants into listing entries, and checks an installed model
 * file against the digest it should have. Both tasks walk a list of candidate paths and take the
 * first regular file. For the listing, describe() lays a recorded update over the constants, then
 * settles one status from that file's digest or size, or from a partial download.
 * verify_model_checksum() uses the same paths and expected digests but reports problems as errors.
 * The hashing object is the one piece of state kept between calls.
 */
#include "models/model_catalogue.h"

#include "models/file_hash_passes.h"
#include "models/model_catalogue_ids.h"
#include "models/model_paths.h"
#include "platform/crypto.h"
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dovoz {

namespace {

// The constant part of one catalogue entry.
struct CatalogueEntry {
    std::string model_id;
    std::string display_name;
    std::string role;
    std::string release_stage;
    std::string version;
    std::string provenance;
    std::string filename;
    std::string expected_sha256;
    std::uint64_t expected_bytes;
    std::string backend_notes;
    char const* url_variable;
    // A hashing failure of the agent file reads "error", of the guard file "hash_mismatch".
    char const* hash_failure_status;
};

CatalogueEntry agent_entry()
{
    return {
        .model_id = std::string(catalogue::agent_model_id),
        .display_name = "Vorsel Doror Agent 1.7B (Developer Preview)",
        .role = "conversational_assistant",
        .release_stage = "Developer Preview (corrective-v6)",
        .version = "corrective-v6-Q4_K_M",
        .provenance = "Qwen/Qwen3-1.7B base (70d244cc) + corrective QLoRA v6 merged GGUF",
        .filename = std::string(catalogue::agent_filename),
        .expected_sha256 = std::string(catalogue::agent_sha256),
        .expected_bytes = catalogue::agent_bytes,
        .backend_notes = "Runs natively in built-in llama.cpp on the CPU. 63/100 lexical regression "
                         "checks; 5/15 qualitative Apple Metal review pass \u2014 read-only tool proposals only.",
        .url_variable = "VORSEL_AGENT_1_7B_URL",
        .hash_failure_status = "error",
    };
}

CatalogueEntry guard_entry()
{
    auto run_id = std::string(catalogue::guard_adapter_run_id);
    return {
        .model_id = std::string(catalogue::guard_model_id),
        .display_name = "Vorsel Doror 4B (Developer Preview)",
        .role = "security_classifier",
        .release_stage = "Advisory Developer Preview (" + run_id + ")",
        .version = run_id + "-merged-Q8_0",
        .provenance = "Qwen/Qwen3.5-4B adapter SHA-256 " + std::string(catalogue::guard_adapter_sha256_prefix),
        .filename = std::string(catalogue::guard_filename),
        .expected_sha256 = std::string(catalogue::guard_sha256),
        .expected_bytes = catalogue::guard_bytes,
        .backend_notes = "Verified merged Q8_0 GGUF: 208/236 correct, 228 schema-valid, approval recall 12/29; "
                         "eight invalid REDACT outputs. Advisory preview only; deterministic backend must fail "
                         "closed. No production or parity certification.",
        .url_variable = "VORSEL_DOVOZ_4B_URL",
        .hash_failure_status = "hash_mismatch",
    };
}

// A path as the error texts quote it: in double quotes, with quotes and
// backslashes escaped.
std::string quoted(std::filesystem::path const& path)
{
    std::string out = "\"";
    for (char c : path.string()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The listing and the checksum command share one pass per model file, so
// overlapping scans read a file of gigabytes once. Never destroyed: a worker
// may still be hashing while the process exits.
Result<std::string> hash_model_file(std::filesystem::path const& path)
{
    // The language runs this initialisation once even when several threads arrive together, so
    // they all get the same object. A pass object per call would have nothing to share.
    static auto* const passes = new FileHashPasses(compute_sha256);
    return passes->hash(path);
}

// The environment variable beats the settings value. The settings value comes back trimmed, while
// the environment value is passed on as it was set.
std::optional<std::string> configured_url(CatalogueEntry const& entry, std::string const& settings_value)
{
    if (auto from_environment = non_blank_environment_value(entry.url_variable))
        return from_environment;
    auto trimmed = trim_whitespace(settings_value);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

// Symbolic links are followed, so a linked model reports the size of its target. A failed call
// gives nullopt, which describe() counts as 0 bytes for a partial download and as a mismatch for
// an installed file.
std::optional<std::uint64_t> size_of_file(std::filesystem::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// The entry is taken by value because a recorded update overwrites its digest here. The status is
// settled in order: no file, then the full hash when asked for, then the size alone.
ModelArtifactSpec describe(CatalogueEntry entry, std::optional<ExpectedModelFile> const& update,
    std::vector<std::filesystem::path> const& candidates, std::string const& settings_url, bool verify_hashes)
{
    // After an update the installed file is the update's, not the build's.
    std::optional<std::uint64_t> expected_bytes = entry.expected_bytes;
    // Digest and size are replaced together. An update recorded without a size leaves
    // expected_bytes empty, and then the size comparison below cannot give "verified".
    if (update) {
        entry.expected_sha256 = update->sha256;
        expected_bytes = update->bytes;
    }
    ModelArtifactSpec spec {
        .model_id = entry.model_id,
        .display_name = entry.display_name,
        .role = entry.role,
        .release_stage = entry.release_stage,
        .version = entry.version,
        .provenance = entry.provenance,
        .filename = entry.filename,
        .expected_sha256 = entry.expected_sha256,
        .expected_bytes = expected_bytes,
        .configured_url = configured_url(entry, settings_url),
        .local_path = std::nullopt,
        .verified_sha256 = std::nullopt,
        .status = "not_installed",
        .partial_bytes = size_of_file(partial_download_path(entry.model_id)).value_or(0),
        .backend_notes = entry.backend_notes,
    };

    // An installed file outranks a partial one: partial_bytes is still reported beside it but no
    // longer affects the status. A partial file of 0 bytes counts as not installed.
    auto model_file = first_existing_file(candidates);
    if (!model_file) {
        spec.status = spec.partial_bytes > 0 ? "partial" : "not_installed";
        return spec;
    }
    spec.local_path = display_path(*model_file);

    if (verify_hashes) {
        auto digest = hash_model_file(*model_file);
        if (digest.is_error()) {
            spec.status = entry.hash_failure_status;
        } else {
            // The computed digest is stored even on a mismatch, so a reader must look at the
            // status before taking verified_sha256 as a match.
            spec.status = digest.value() == entry.expected_sha256 ? "verified" : "hash_mismatch";
            spec.verified_sha256 = digest.value();
        }
        return spec;
    }

    // Without hashing only the size is compared; the digest shown is the catalogue's.
    if (expected_bytes && size_of_file(*model_file) == expected_bytes) {
        // Testing expected_bytes first matters, because two empty optionals compare equal and an
        // unreadable size would then match an unknown one. With no update recorded, an agent file
        // of exactly 1107408736 bytes gets here; one byte fewer gives "hash_mismatch".
        spec.status = "verified";
        spec.verified_sha256 = entry.expected_sha256;
    } else {
        spec.status = "hash_mismatch";
    }
    return spec;
}

} // namespace

std::optional<std::filesystem::path> configured_dovoz_project_dir()
{
    // The guard's developer assets live outside the application; a developer
    // points at them with VORSEL_DOVOZ_PROJECT_DIR.
    auto const* value = std::getenv("VORSEL_DOVOZ_PROJECT_DIR");
    if (!value)
        return std::nullopt;
    std::string text(value);
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    // For two spaces, /a/b and a newline, first is 2 and the last kept index is 5, so 5 - 2 + 1 =
    // 4 characters remain. The second search cannot fail, because the first has already found a
    // character to keep.
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    return std::filesystem::path(text);
}

std::filesystem::path default_models_dir() { return dovoz_home_dir() / "models"; }

std::filesystem::path partial_download_path(std::string const& model_id)
{
    return default_models_dir() / "downloads" / (model_id + ".part");
}

std::vector<std::filesystem::path> discover_dovoz_4b_candidates()
{
    auto models = default_models_dir();
    // Order is priority. The environment path comes last, so VORSEL_DOVOZ_4B_GGUF_PATH takes
    // effect just when none of the three names exists in the models folder.
    std::vector<std::filesystem::path> candidates {
        models / std::string(catalogue::guard_filename),
        models / "Vorsel-Doror-4B-Q8_0.gguf",
        models / "vorsel-guard-4b.gguf",
    };
    if (auto from_environment = non_blank_environment_value("VORSEL_DOVOZ_4B_GGUF_PATH"))
        candidates.emplace_back(*from_environment);
    return candidates;
}

std::vector<std::filesystem::path> discover_agent_1_7b_candidates(
    std::optional<std::filesystem::path> const& project_dir)
{
    // Tried in the order models folder, environment path, project directory, so a file under the
    // project directory is reached when neither earlier place holds one.
    std::vector<std::filesystem::path> candidates { default_models_dir() / std::string(catalogue::agent_filename) };
    if (auto from_environment = non_blank_environment_value("VORSEL_AGENT_GGUF_PATH"))
        candidates.emplace_back(*from_environment);
    // Without a configured project directory nothing is looked for under it.
    if (project_dir) {
        candidates.push_back(*project_dir
            / "output/release-audit/releases/Vorsel-Doror-Agent-1.7B-Preview-GGUF"
            / std::string(catalogue::agent_filename));
        candidates.push_back(
            *project_dir / "agent-1.7b/artifacts/version6/agent_artifacts/vorsel-guard-agent-1.7b-Q4_K_M.gguf");
    }
    return candidates;
}

std::optional<std::filesystem::path> first_existing_file(std::vector<std::filesystem::path> const& candidates)
{
    // The path is returned as a copy, so callers can pass a temporary list. Existence is all that
    // counts: a first file with a wrong digest is not passed over for a later one.
    for (auto const& candidate : candidates) {
        if (is_existing_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

Result<std::string> compute_sha256(std::filesystem::path const& path)
{
    // O_CLOEXEC keeps the descriptor out of programs started while the long read is running. The
    // read-ahead advice after the open is a hint, so its result is not checked and the digest does
    // not depend on it.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return Error("Failed opening " + quoted(path) + " for SHA-256: " + std::strerror(errno));
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    auto digest = sha256_hex_of_stream(file.get());
    if (digest.is_error())
        return Error("Read error hashing " + quoted(path) + ": " + digest.error_text());
    return digest;
}

std::vector<ModelArtifactSpec> list_model_artifacts(CatalogueSettings const& settings, bool verify_hashes)
{
    // The entries are handled one after the other. With hashing on and both release files
    // installed, the files to hash add up to 1107408736 + 4482400128 = 5589808864 bytes.
    return {
        describe(agent_entry(), settings.agent_update, discover_agent_1_7b_candidates(settings.project_dir),
            settings.agent_1_7b_download_url, verify_hashes),
        describe(guard_entry(), settings.guard_update, discover_dovoz_4b_candidates(), settings.dovoz_4b_download_url,
            verify_hashes),
    };
}

std::optional<ExpectedModelFile> expected_model_file(std::string_view model_id, CatalogueSettings const& settings)
{
    // value_or swaps the whole record, so an update's digest is never paired with the build's
    // size.
    if (model_id == catalogue::guard_model_id)
        return settings.guard_update.value_or(
            ExpectedModelFile { std::string(catalogue::guard_sha256), catalogue::guard_bytes });
    if (model_id == catalogue::agent_model_id)
        return settings.agent_update.value_or(
            ExpectedModelFile { std::string(catalogue::agent_sha256), catalogue::agent_bytes });
    return std::nullopt;
}

Result<std::string> verify_model_checksum(std::string const& model_id, CatalogueSettings const& settings)
{
    std::optional<std::filesystem::path> model_file;
    if (model_id == catalogue::guard_model_id) {
        model_file = first_existing_file(discover_dovoz_4b_candidates());
        if (!model_file)
            return Error("Vorsel Doror 4B GGUF not found on disk.");
    } else if (model_id == catalogue::agent_model_id) {
        model_file = first_existing_file(discover_agent_1_7b_candidates(settings.project_dir));
        if (!model_file)
            return Error("Vorsel Doror Agent 1.7B GGUF not found on disk.");
    } else {
        return Error("Unknown model artifact '" + model_id + "'");
    }
    // The dereference relies on the branches above: other ids have already returned, and
    // expected_model_file() has an answer for both that remain.
    auto expected = expected_model_file(model_id, settings)->sha256;
    auto digest = TRY(hash_model_file(*model_file));
    // A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits. The comparison is case-sensitive
    // and the computed digest is lowercase, so a recorded update must hold its digest in lowercase
    // too.
    if (digest.size() != 64 || digest != expected)
        return Error("SHA-256 verification failed: expected " + expected + ", got " + digest);
    return digest;
}

} // namespace dovoz
