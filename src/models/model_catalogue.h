#pragma once
// The fixed catalogue of the two local model files (the agent model and the
// guard model): where each file may lie, its streaming SHA-256, the listing
// the interface shows, and the explicit checksum check. Reads files and the
// environment only; any thread. Hashing a model file reads gigabytes; callers
// hashing the same file at once share one pass over it.

#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace dovoz {

struct ModelArtifactSpec {
    std::string model_id;
    std::string display_name;
    std::string role;
    std::string release_stage;
    std::string version;
    std::string provenance;
    std::string filename;
    std::optional<std::string> expected_sha256;
    std::optional<std::uint64_t> expected_bytes;
    std::optional<std::string> configured_url;
    std::optional<std::string> local_path;
    std::optional<std::string> verified_sha256;
    std::string status; // "verified", "hash_mismatch", "error", "partial" or "not_installed"
    std::uint64_t partial_bytes { 0 };
    std::string backend_notes;

    bool operator==(ModelArtifactSpec const&) const = default;
};

DOVOZ_RECORD(ModelArtifactSpec,
    field("model_id", &S::model_id),
    field("display_name", &S::display_name),
    field("role", &S::role),
    field("release_stage", &S::release_stage),
    field("version", &S::version),
    field("provenance", &S::provenance),
    field("filename", &S::filename),
    field("expected_sha256", &S::expected_sha256),
    field("expected_bytes", &S::expected_bytes),
    field("configured_url", &S::configured_url),
    field("local_path", &S::local_path),
    field("verified_sha256", &S::verified_sha256),
    field("status", &S::status),
    field("partial_bytes", &S::partial_bytes),
    field("backend_notes", &S::backend_notes));

// What a model file is checked against.
struct ExpectedModelFile {
    std::string sha256;
    std::optional<std::uint64_t> bytes;
};

// What the listing takes from the settings.
struct CatalogueSettings {
    std::string agent_1_7b_download_url {};
    std::string dovoz_4b_download_url {};
    std::optional<std::filesystem::path> project_dir {}; // the guard project directory, when configured
    // The files an applied update installed in place of the build's release.
    std::optional<ExpectedModelFile> agent_update {};
    std::optional<ExpectedModelFile> guard_update {};
};

// The file a catalogue model is expected to be: an applied update's when one
// is recorded, else the build's release. Nullopt for an id outside the catalogue.
[[nodiscard]] std::optional<ExpectedModelFile> expected_model_file(std::string_view model_id,
    CatalogueSettings const& settings);

// The guard project directory, from VORSEL_DOVOZ_PROJECT_DIR (trimmed), when set.
[[nodiscard]] std::optional<std::filesystem::path> configured_dovoz_project_dir();

// $HOME/.vorsel-dovoz/models (./.vorsel-dovoz/models without HOME). Creates nothing.
[[nodiscard]] std::filesystem::path default_models_dir();
// Where a model's partial download lies.
[[nodiscard]] std::filesystem::path partial_download_path(std::string const& model_id);

// Candidate files in the order they are tried; nothing here touches the disk.
[[nodiscard]] std::vector<std::filesystem::path> discover_dovoz_4b_candidates();
[[nodiscard]] std::vector<std::filesystem::path> discover_agent_1_7b_candidates(
    std::optional<std::filesystem::path> const& project_dir);
// The first candidate that is a regular file.
[[nodiscard]] std::optional<std::filesystem::path> first_existing_file(
    std::vector<std::filesystem::path> const& candidates);

// Lowercase hexadecimal SHA-256 of the file, read in 1 MiB pieces.
Result<std::string> compute_sha256(std::filesystem::path const& path);

// The two entries, agent first. Never fails: problems become statuses.
[[nodiscard]] std::vector<ModelArtifactSpec> list_model_artifacts(CatalogueSettings const& settings,
    bool verify_hashes);

// The file's digest when it matches the expected file, otherwise why not.
Result<std::string> verify_model_checksum(std::string const& model_id, CatalogueSettings const& settings);

} // namespace dovoz
