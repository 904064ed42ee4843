/*
 * Converts release manifests between JSON and structs, builds the manifest that describes this
 * build, and checks the signature of a single channel entry. Parsing stops at the first problem
 * and never consults a key; the signature check is a separate step that the caller runs with the
 * key from resolve_update_public_key. The table of build channels feeds both the version lookup
 * and the baseline manifest, so the two agree on versions.
 */
#include "updater/release_manifest.h"

#include "models/model_catalogue_ids.h"
#include "models/model_paths.h"
#include "platform/crypto.h"
#include "platform/unicode_text.h"
#include "store/settings.h"

namespace dovoz {

namespace {

// The policy bundle this build ships is identified by the digest of this
// text; nothing reads a bundle's content.
constexpr std::string_view kPolicyChecksumInput = "vorsel-policy-bundle-1.1.0";
// Stops the build when an edit changes the length of the text, since its digest is what the
// baseline reports for the policies channel.
static_assert(kPolicyChecksumInput.size() == 26);

struct BuildChannel {
    std::string_view name;
    std::string_view version; // empty: the application's version
};

// Each name in kUpdateChannels has its row here. local_baseline_manifest dereferences the lookup
// for three of these names without testing it, so those rows must stay.
constexpr std::array<BuildChannel, 4> kBuildChannels = { {
    { "app", "" },
    { "agent-1.7b", "0.6.0-preview" },
    { "dovoz-4b", "0.4.0-preview" },
    { "policies", "1.1.0" },
} };

// Calls nest to give a path to the problem: a channel without notes reads "field `channels`: field
// `app`: missing field `release_notes`".
Error in_field(std::string_view key, Error const& inner)
{
    return Error("field `" + std::string(key) + "`: " + inner.message);
}

// Fields are read one after another and TRY returns on the first failure, so the order of these
// lines decides which of several problems is reported.
Result<UpdateChannelEntry> read_entry(Json const& value)
{
    auto reader = TRY(ObjectReader::create(value, "a map"));
    UpdateChannelEntry entry;
    entry.channel = TRY(reader.required_string("channel"));
    entry.version = TRY(reader.required_string("version"));
    entry.sequence = TRY(reader.required_integer<std::uint64_t>("sequence"));
    entry.published_at = TRY(reader.required_string("published_at"));
    entry.release_stage = TRY(reader.required_string("release_stage"));
    entry.download_url = TRY(reader.optional_string("download_url"));
    entry.sha256 = TRY(reader.optional_string("sha256"));
    entry.signature = TRY(reader.optional_string("signature"));
    // find gives a null pointer for an absent key, which has to be ruled out before the value is
    // dereferenced below.
    auto const* notes = reader.find("release_notes");
    if (!notes)
        return Error("missing field `release_notes`");
    entry.release_notes = TRY(read_string_array(*notes, "release_notes"));
    entry.mandatory = TRY(reader.required_bool("mandatory"));
    return entry;
}

// Fills in what the four baseline entries share. They carry neither a download URL nor a
// signature: they describe what is installed, not something to fetch.
UpdateChannelEntry baseline_entry(std::string_view channel, std::string version, std::uint64_t sequence,
    std::string release_stage, std::optional<std::string> sha256, std::vector<std::string> notes)
{
    return {
        .channel = std::string(channel),
        .version = std::move(version),
        .sequence = sequence,
        .published_at = "2026-11-29",
        .release_stage = std::move(release_stage),
        .download_url = std::nullopt,
        .sha256 = std::move(sha256),
        .signature = std::nullopt,
        .release_notes = std::move(notes),
        .mandatory = false,
    };
}

} // namespace

OrderedJson to_json(UpdateChannelEntry const& entry)
{
    OrderedJson out = OrderedJson::object();
    out["channel"] = entry.channel;
    out["version"] = entry.version;
    out["sequence"] = entry.sequence;
    out["published_at"] = entry.published_at;
    out["release_stage"] = entry.release_stage;
    out["download_url"] = to_json_or_null(entry.download_url);
    out["sha256"] = to_json_or_null(entry.sha256);
    out["signature"] = to_json_or_null(entry.signature);
    out["release_notes"] = entry.release_notes;
    out["mandatory"] = entry.mandatory;
    return out;
}

// The channels come out in the map's key order, not in the order of kUpdateChannels: agent-1.7b,
// app, dovoz-4b, policies.
OrderedJson to_json(VorselReleaseManifest const& manifest)
{
    OrderedJson out = OrderedJson::object();
    out["schema_version"] = manifest.schema_version;
    out["product"] = manifest.product;
    out["release_stage"] = manifest.release_stage;
    out["generated_at"] = manifest.generated_at;
    out["public_key_fingerprint"] = to_json_or_null(manifest.public_key_fingerprint);
    auto channels = OrderedJson::object();
    for (auto const& [name, entry] : manifest.channels)
        channels[name] = to_json(entry);
    out["channels"] = std::move(channels);
    return out;
}

Result<VorselReleaseManifest> parse_release_manifest(std::string_view text)
{
    auto document = TRY(parse_json_strict(text));
    auto reader = TRY(ObjectReader::create(document, "a map"));
    VorselReleaseManifest manifest;
    manifest.schema_version = TRY(reader.required_string("schema_version"));
    manifest.product = TRY(reader.required_string("product"));
    manifest.release_stage = TRY(reader.required_string("release_stage"));
    manifest.generated_at = TRY(reader.required_string("generated_at"));
    manifest.public_key_fingerprint = TRY(reader.optional_string("public_key_fingerprint"));
    auto const* channels = reader.find("channels");
    if (!channels)
        return Error("missing field `channels`");
    if (!channels->is_object())
        return Error("field `channels`: " + describe_type_mismatch(*channels, "a map"));
    // The map key is the name in the document, and the channel field inside the entry may differ
    // from it. That is not an error here; apply_channel_update compares the two before it installs
    // anything.
    for (auto const& [name, value] : channels->items()) {
        auto entry = read_entry(value);
        if (entry.is_error())
            return in_field("channels", in_field(name, entry.error()));
        manifest.channels.emplace(name, entry.release_value());
    }
    return manifest;
}

// An empty version in the table is the marker for "use the caller's", so "app" with app_version
// 1.2.0 gives 1.2.0, while "policies" gives 1.1.0 whatever the caller passes.
std::optional<std::string> build_channel_version(std::string_view channel, std::string_view app_version)
{
    for (auto const& build : kBuildChannels) {
        if (build.name == channel)
            return std::string(build.version.empty() ? app_version : build.version);
    }
    return std::nullopt;
}

VorselReleaseManifest local_baseline_manifest(std::string_view app_version)
{
    VorselReleaseManifest manifest {
        .schema_version = "1",
        .product = "Vorsel Doror",
        .release_stage = "Developer Preview",
        .generated_at = "2026-11-29T00:00:00Z",
        .public_key_fingerprint = std::nullopt,
        .channels = {},
    };
    // Passing entry.channel next to the moved entry works because emplace takes both by reference
    // and the pair builds its key before its value, so the key is copied while the entry is still
    // whole.
    auto add = [&manifest](UpdateChannelEntry entry) { manifest.channels.emplace(entry.channel, std::move(entry)); };
    add(baseline_entry("app", std::string(app_version), 2, "Developer Preview", std::nullopt,
        { "Built-in llama.cpp runtime for Vorsel Doror Agent 1.7B + Metal/CPU fallback",
            "Minimal + Bento + Liquid Glass UI redesign with clean Chat & 10-step onboarding",
            "Configurable Firebase Auth & OS Keychain session storage" }));
    // The sequences here are the starting point for update comparisons.
    add(baseline_entry("agent-1.7b", *build_channel_version("agent-1.7b", app_version), 6, "Developer Preview (corrective-v6)",
        std::string(catalogue::agent_sha256),
        { "Corrective QLoRA v6 GGUF Q4_K_M (Qwen3-1.7B base, autonomous execution disabled)" }));
    add(baseline_entry("dovoz-4b", *build_channel_version("dovoz-4b", app_version), 4, "Advisory Developer Preview",
        std::string(catalogue::guard_sha256),
        { "Merged Q8_0 GGUF on Qwen/Qwen3.5-4B with adapter run " + std::string(catalogue::guard_adapter_run_id)
            + " (internal verdict score 208/236); advisory developer preview only" }));
    add(baseline_entry("policies", *build_channel_version("policies", app_version), 2, "Developer Preview", sha256_hex(kPolicyChecksumInput),
        { "Deterministic Indian PII + Secrets + Codex agent safety contract rules" }));
    return manifest;
}

// An entry for policies 1.1.0 with sequence 2 and neither digest nor URL gives
// "policies:1.1.0:2::". The separators stay when a value is absent. The signer must build the same
// bytes, so a change to order or separators makes existing signatures fail.
std::string canonical_update_signing_message(UpdateChannelEntry const& entry)
{
    return entry.channel + ":" + entry.version + ":" + std::to_string(entry.sequence) + ":" + entry.sha256.value_or("")
        + ":" + entry.download_url.value_or("");
}

// A missing signature, bad hexadecimal and a failed verification all give the same false, so a
// caller cannot tell them apart. The message is rebuilt from the entry's own fields, which means a
// change to any of the five signed values breaks the match.
bool verify_ed25519_channel_signature(std::string_view public_key_hex, UpdateChannelEntry const& entry)
{
    auto key_text = trim_unicode_white_space(public_key_hex);
    if (!entry.signature)
        return false;
    auto signature_text = trim_unicode_white_space(*entry.signature);
    if (signature_text.empty())
        return false;
    auto key = hex_decode(key_text);
    auto signature = hex_decode(signature_text);
    if (!key || !signature)
        return false;
    return ed25519_verify(*key, canonical_update_signing_message(entry), *signature);
}

// The settings win over the environment, so the variable matters only while updater_pubkey is
// blank. A malformed key is still returned and then fails in verify_ed25519_channel_signature,
// rather than being treated as no key.
std::optional<std::string> resolve_update_public_key(AppSettings const& settings)
{
    auto from_settings = trim_unicode_white_space(settings.updater_pubkey);
    if (!from_settings.empty())
        return std::string(from_settings);
    auto from_environment = non_blank_environment_value("VORSEL_UPDATER_PUBKEY");
    if (!from_environment)
        return std::nullopt;
    auto trimmed = trim_unicode_white_space(*from_environment);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

} // namespace dovoz
