/*
 * Applies the newest release of one update channel: it fetches the manifest, decides whether the
 * entry may be installed, then downloads and installs the artefact. apply_channel_update runs the
 * checks in order and hands over to one of three paths, for models, policies or the application's
 * installer. Policies and installers go through download_verified_file, which hashes a staging
 * file before renaming it into place, while models use the model downloader. Model and policy
 * updates are recorded in the store; an installer is only saved or opened. Process-wide state
 * consists of the claimed destinations and the tool overrides, each behind its own mutex.
 */
#include "updater/update_apply.h"

#include "downloader/download_manager.h"
#include "models/model_catalogue.h"
#include "models/model_catalogue_ids.h"
#include "models/model_paths.h"
#include "platform/ascii.h"
#include "platform/atomic_file.h"
#include "platform/http_client.h"
#include "platform/package_name.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/unicode_text.h"
#include "platform/url.h"
#include "platform/url_opener.h"
#include "store/local_store.h"
#include "updater/installer_tools_test_seam.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace dovoz {

namespace {

constexpr std::string_view kNotCheckedNote = " Its signature was not checked: no update public key is configured.";

std::mutex g_tools_mutex;
std::optional<std::filesystem::path> g_check_override;  // Guarded by g_tools_mutex.
std::optional<std::filesystem::path> g_opener_override; // Guarded by g_tools_mutex.

// The size test comes first because the subtraction would wrap round for a text shorter than the
// suffix. "a.DEB" with ".deb" compares the four characters from offset 1.
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// Holds one staging destination for the length of a transfer, so two
// applies of the same release never write one staging file at once.
class StagingClaim {
public:
    static Result<StagingClaim> take(std::filesystem::path path)
    {
        std::lock_guard lock(mutex());
        auto name = path.filename().string();
        // insert reports false when the path is already in the set, so test and claim are one step
        // under the lock. The set gets a copy; the path itself moves into the claim below.
        if (!busy().insert(path).second)
            return Error("Update download already in progress for '" + name + "'");
        return StagingClaim(std::move(path));
    }
    // A moved-from optional would still hold a value, so the exchange empties it explicitly.
    // Otherwise the source's destructor would release a claim that now belongs to the new object.
    StagingClaim(StagingClaim&& other) noexcept : m_path(std::exchange(other.m_path, std::nullopt)) { }
    StagingClaim(StagingClaim const&) = delete;
    StagingClaim& operator=(StagingClaim const&) = delete;
    StagingClaim& operator=(StagingClaim&&) = delete;
    ~StagingClaim()
    {
        if (!m_path)
            return;
        std::lock_guard lock(mutex());
        busy().erase(*m_path);
    }

private:
    explicit StagingClaim(std::filesystem::path path) : m_path(std::move(path)) { }
    // The mutex and the set are function-local statics, built on first use, and the language makes
    // that first use thread-safe.
    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static std::set<std::filesystem::path>& busy()
    {
        static std::set<std::filesystem::path> instance; // Guarded by mutex().
        return instance;
    }

    // Empty only after the claim has been moved to another object.
    std::optional<std::filesystem::path> m_path;
};

// A failed stat gives nullopt rather than an error, so an apply still succeeds and its record
// simply lacks the size.
std::optional<std::uint64_t> size_on_disk(std::filesystem::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// The child's environment: ours, without the application's own variables.
Environment tool_environment()
{
    auto environment = current_environment();
    remove_environment_entries_with_prefix(environment, "VORSEL_");
    remove_environment_entries_with_prefix(environment, "DOVOZ_");
    return environment;
}

// The file goes after the tool's own arguments. With the argument list empty, as for an overridden
// check program, it is the only one.
ProcessOptions tool_options(std::filesystem::path const& program, std::vector<std::string> arguments,
    std::filesystem::path const& file)
{
    ProcessOptions options;
    options.executable = program;
    options.arguments = std::move(arguments);
    options.arguments.push_back(file.string());
    options.environment = tool_environment();
    return options;
}

// The environment variable wins over the caller's override, which wins over the settings; a blank
// value falls through to the next. The result is not checked here, so the caller must pass it
// through validate_update_endpoint.
std::string resolve_apply_endpoint(std::optional<std::string> const& endpoint_override, AppSettings const& settings)
{
    if (auto from_environment = non_blank_environment_value("VORSEL_UPDATE_ENDPOINT"))
        return *from_environment;
    if (endpoint_override) {
        auto trimmed = trim_unicode_white_space(*endpoint_override);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return settings.update_manifest_url;
}

// Records what an apply put in place. A higher sequence recorded meanwhile
// is never rolled back.
Result<void> record_applied(LocalStore& store, UpdateChannelEntry const& entry, std::string const& channel,
    std::string const& digest, std::optional<std::uint64_t> bytes, bool sets_download_url)
{
    // The comparison runs inside the store's update, on the settings it hands in, not on the copy
    // the apply read at its start. With 8 recorded and 7 applied the callback changes nothing, and
    // the result is still success. An equal sequence is written again, which refreshes the digest
    // and size.
    auto updated = store.update_settings([&](AppSettings& settings) {
        auto recorded = settings.installed_channel_sequences.find(channel);
        if (recorded != settings.installed_channel_sequences.end() && recorded->second > entry.sequence)
            return;
        settings.installed_channel_sequences[channel] = entry.sequence;
        settings.applied_channel_updates[channel] = AppliedChannelUpdate { entry.version, entry.sequence, digest, bytes };
        if (sets_download_url) {
            // Callers set the flag only for the two model channels, so anything but the agent
            // channel means the guard model here.
            auto& url = channel == kAgentModelChannel ? settings.agent_1_7b_download_url : settings.dovoz_4b_download_url;
            url = entry.download_url.value_or("");
        }
    });
    if (updated.is_error())
        return updated.release_error().with_prefix("Failed recording the applied update: ");
    return {};
}

// The installer's file name: the last segment of the URL's path as written,
// or the package's own file name when that is empty.
std::string installer_file_name(std::string const& url, std::string const& version)
{
    // A path ending in "/files/tool_1.deb" gives "tool_1.deb". A path that ends in a slash, or a
    // URL that does not parse, gives the fallback.
    auto fallback = default_installer_file_name(version);
    auto parsed = parse_url(url);
    if (parsed.is_error())
        return fallback;
    auto const& path = parsed.value().path;
    auto slash = path.rfind('/');
    auto segment = slash == std::string::npos ? path : path.substr(slash + 1);
    return segment.empty() ? fallback : segment;
}

// The common result of the three apply paths, from which apply_channel_update builds its reply.
struct Applied {
    std::string artifact_path;
    std::string sha256;
    // Set only by the installer path, and only when the opener succeeded.
    bool opened { false };
    std::string message;
};

// Installs under the catalogue's fixed file name, whatever the URL is called, so an update takes
// the name of the model it replaces.
Result<Applied> apply_model(UpdateServices const& services, std::string const& channel,
    UpdateChannelEntry const& entry, std::string const& url, std::string const& expected)
{
    bool agent = channel == kAgentModelChannel;
    auto filename = std::string(agent ? catalogue::agent_filename : catalogue::guard_filename);
    // Normalised for the record, whose digest is kept in lower case; the downloader gets the
    // manifest's text as it stands.
    auto digest = ascii_lower(trim_unicode_white_space(expected));

    DownloadOptions options;
    options.expected_sha256 = expected;
    // The model-hub token belongs to the hub the catalogue downloads from,
    // never to a host a manifest names.
    if (auto catalogue_url = parse_url(agent ? default_agent_1_7b_download_url() : default_dovoz_4b_download_url());
        catalogue_url.is_ok())
        options.hub_token_host = catalogue_url.value().host;
    else
        options.hub_token_host = "";
    // The callback refers to this function's parameters and locals, so it must run before
    // download_model_with_resume returns.
    options.after_install = [&](std::filesystem::path const& final_path) {
        return record_applied(services.store, entry, channel, digest, size_on_disk(final_path), true);
    };
    auto path = TRY(download_model_with_resume(
        services.client, services.downloads, services.keychain, channel, url, filename, options));

    // The reported digest is read back from the installed file. If that read fails, the expected
    // digest is reported instead and the update still counts as applied.
    auto stored = compute_sha256(path);
    return Applied { path, stored.is_ok() ? stored.release_value() : expected, false,
        "Model update " + entry.version + " verified & installed to " + path };
}

Result<Applied> apply_policies(UpdateServices const& services, UpdateChannelEntry const& entry,
    std::string const& url, std::string const& expected, UpdaterOptions const& options)
{
    auto file = TRY(download_verified_file(services.client, url, "policies-" + entry.version + ".json", expected,
        default_updates_dir(), options.artifact_timeout));
    // Recording follows the download, so the store never names a bundle that failed its digest
    // check. An error here is returned although the file is already in place.
    TRY(record_applied(services.store, entry, "policies", file.sha256, size_on_disk(file.path), false));
    return Applied { display_path(file.path), file.sha256, false,
        "Policy bundle " + entry.version + " verified & saved (seq " + std::to_string(entry.sequence) + ")." };
}

// Nothing is written to the store on this path, because saving or opening a package does not mean
// it was installed.
Result<Applied> apply_installer(UpdateServices const& services, UpdateChannelEntry const& entry,
    std::string const& url, std::string const& expected, bool auto_open, UpdaterOptions const& options)
{
    auto name = installer_file_name(url, entry.version);
    // Only a Debian package can be checked and installed here; nothing else is fetched.
    if (!ends_with_ignoring_ascii_case(name, ".deb"))
        return Error("Refused update for 'app': the installer must be a Debian package (.deb), not '" + name + "'.");
    auto file = TRY(download_verified_file(services.client, url, name, expected, default_updates_dir(),
        options.artifact_timeout));

    auto tools = installer_tools();
    // A tool that cannot be started and a tool that rejects the package are separate cases: the
    // first leaves the downloaded file in place, the second deletes it.
    auto checked = run_and_capture(tool_options(tools.check_program, tools.check_arguments, file.path));
    if (checked.is_error())
        return Error("Failed invoking dpkg-deb --info: " + checked.error_text());
    if (!checked.value().status.success()) {
        ::unlink(file.path.c_str());
        return Error("Downloaded Debian package failed dpkg-deb integrity verification.");
    }

    // With auto_open false the opener is never started. A failing opener is not an error: the
    // message then gives the saved path so the user can open the file by hand.
    bool opened = auto_open && open_with_program(tools.opener, file.path.string()).is_ok();
    auto path = display_path(file.path);
    auto message = opened ? "Verified installer " + entry.version
            + " opened. Follow the package installer to finish updating."
                          : "Verified installer " + entry.version + " saved at " + path;
    return Applied { path, file.sha256, opened, std::move(message) };
}

} // namespace

std::filesystem::path default_updates_dir(std::optional<std::filesystem::path> const& base)
{
    return base.value_or(dovoz_home_dir()) / "updates";
}

// A transfer that breaks off leaves its .part file behind, and this clears such files. It does not
// consult the staging claims, so it should run when no download is using the directory.
void remove_leftover_staging_files(std::filesystem::path const& dir)
{
    remove_leftover_temporary_files(dir, [](std::string_view name) { return name.ends_with(".part"); });
}

Result<VerifiedFile> download_verified_file(HttpClient& client, std::string const& url, std::string const& file_name,
    std::string const& expected_sha256, std::filesystem::path const& target_dir, std::chrono::milliseconds timeout)
{
    std::error_code error;
    std::filesystem::create_directories(target_dir, error);
    if (error)
        return Error("Failed creating update staging dir: " + error.message());

    // Names can come from a URL or a manifest version, so only the last component is used, with
    // update.bin when there is none.
    auto name = last_path_component(file_name).value_or("update.bin");
    auto final_path = target_dir / name;
    auto staging_path = target_dir / (name + ".part");
    // Claimed by final path, which determines the staging path. The claim lasts until the function
    // returns and so covers hashing and renaming as well as the transfer.
    auto claim = TRY(StagingClaim::take(final_path));

    auto request = HttpRequest::get(url);
    request.timeout = timeout;
    // Redirect targets must pass the same check as the manifest endpoint, so a redirect cannot
    // lead to an address that the endpoint rule refuses.
    request.redirect_check = [](Url const& target) -> Result<void> {
        TRY(validate_update_endpoint(target.serialize()));
        return {};
    };

    UniqueFd file;
    // Set by the callbacks when they stop the transfer by returning false. It is tested before the
    // stream's own error, so the cause is reported rather than the abort it led to.
    std::optional<std::string> stopped_because;
    // Separates a request that never got an answer from one that broke off while the body was
    // arriving.
    bool head_seen = false;
    auto on_head = [&](HttpResponseHead const& head) {
        head_seen = true;
        if (!head.is_success()) {
            stopped_because = "Update artifact download failed with HTTP " + http_status_text(head.status);
            return false;
        }
        // Opened only after a success status, so an error reply never touches the staging file.
        // O_TRUNC drops whatever an earlier attempt left, since this download always starts from
        // the beginning.
        file = UniqueFd(::open(staging_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!file.valid()) {
            stopped_because = std::string("Failed creating temporary update file: ") + std::strerror(errno);
            return false;
        }
        return true;
    };
    auto on_chunk = [&](std::string_view chunk) {
        if (auto written = write_all(file.get(), chunk); written.is_error()) {
            stopped_because = "Failed writing update chunk: " + written.error_text();
            return false;
        }
        return true;
    };
    auto streamed = client.stream(request, on_chunk, on_head);
    // Closes the descriptor before the file is hashed by path and renamed.
    file.reset();
    if (stopped_because)
        return Error(*stopped_because);
    if (streamed.is_error()) {
        if (!head_seen)
            return Error("Failed downloading update artifact: " + streamed.error_text());
        return Error("Stream read failed during update download: " + streamed.error_text());
    }

    // Hashes what is on disk, not the chunks as they arrived, so the check covers the bytes that
    // will be renamed into place.
    auto digest = TRY(compute_sha256(staging_path));
    auto expected = std::string(trim_unicode_white_space(expected_sha256));
    if (expected.size() != digest.size() || ascii_lower(expected) != digest) {
        ::unlink(staging_path.c_str());
        return Error("Update SHA-256 verification failed: expected " + expected + ", got " + digest + ".");
    }
    // Both paths lie in the same directory, and the final name appears only after the digest has
    // matched.
    TRY_PREFIXED("Failed finalizing verified update file: ", commit_file_by_rename(staging_path, final_path));
    return VerifiedFile { final_path, digest };
}

// Turns "0.6.0-preview" into "0.6.0~preview". Debian sorts a tilde before the end of the version,
// so the preview counts as older than 0.6.0, whereas a dash would start a package revision. Only
// the first dash changes: "1.0-rc-1" becomes "1.0~rc-1".
std::string debian_package_version(std::string_view version)
{
    std::string out(version);
    if (auto dash = out.find('-'); dash != std::string::npos)
        out[dash] = '~';
    return out;
}

std::string default_installer_file_name(std::string_view version)
{
    return std::string(package_name) + "_" + debian_package_version(version) + "_"
        + DOVOZ_DEBIAN_ARCHITECTURE + ".deb";
}

// Returns a copy made under the lock, so callers run the tools without holding it. An overridden
// check program also loses the default arguments, which belong to the program it replaces.
InstallerTools installer_tools()
{
    InstallerTools tools;
    std::lock_guard lock(g_tools_mutex);
    if (g_check_override) {
        tools.check_program = *g_check_override;
        tools.check_arguments.clear();
    }
    if (g_opener_override)
        tools.opener = *g_opener_override;
    return tools;
}

// The order of checks matters: endpoint, manifest, channel, update status, entry name and
// signature all come before the artefact is requested, so a refusal downloads nothing but the
// manifest.
Result<ChannelApplyResult> apply_channel_update(UpdateServices const& services, std::string const& channel,
    std::optional<std::string> const& endpoint_override, std::optional<bool> auto_open,
    UpdaterOptions const& options)
{
    auto settings = services.store.get_settings();
    auto endpoint = TRY(validate_update_endpoint(resolve_apply_endpoint(endpoint_override, settings)));

    auto fetched = fetch_release_manifest(services.client, endpoint, options.apply_manifest_timeout);
    if (auto const* failure = std::get_if<ManifestFetchError>(&fetched)) {
        // Each kind returns, so the manifest is read from the variant below only when the fetch
        // succeeded.
        switch (failure->kind) {
        case ManifestFetchError::Kind::Request:
            return Error("Failed fetching release manifest: " + failure->detail);
        case ManifestFetchError::Kind::HttpStatus:
            return Error("Manifest server returned HTTP " + failure->detail);
        case ManifestFetchError::Kind::Malformed:
            return Error("Invalid remote release manifest JSON: " + failure->detail);
        }
    }
    auto const& manifest = std::get<VorselReleaseManifest>(fetched);
    auto found = manifest.channels.find(channel);
    if (found == manifest.channels.end())
        return Error("Manifest does not contain channel '" + channel + "'");
    auto const& entry = found->second;

    auto baseline = local_baseline_manifest(options.app_version);
    // Limits the channel to the four known names, which is what lets the last branch of the
    // dispatch below stand for "app".
    if (!build_channel_version(channel, options.app_version))
        return Error("Unsupported update channel '" + channel + "'");
    auto installed = installed_channel_state(channel, settings, baseline, options.app_version);
    // Compares the installed version and sequence with the entry. Any status but
    // "verified_available" ends the apply, with the status text as the error.
    auto status = evaluate_channel_update(channel, installed.version, installed.sequence, &entry);
    if (status.verification_status != "verified_available")
        return Error(status.message);

    // An entry signed for another channel is a replay, whatever the key says.
    if (entry.channel != channel)
        return Error("Refused update for '" + channel + "': the manifest entry is signed for channel '" + entry.channel
            + "'.");
    auto key = resolve_update_public_key(settings);
    // With a key configured, an entry without a signature is refused just like one with a wrong
    // signature. Without a key this step is passed over, and the reply says so.
    if (key && !verify_ed25519_channel_signature(*key, entry))
        return Error(
            "Refused update for '" + channel + "': Ed25519 signature check failed against configured public key.");

    if (!entry.download_url)
        return Error("Verified download_url missing");
    if (!entry.sha256)
        return Error("Expected sha256 missing");
    auto const& url = *entry.download_url;
    auto const& expected = *entry.sha256;

    Applied applied;
    if (channel == kAgentModelChannel || channel == kGuardModelChannel)
        applied = TRY(apply_model(services, channel, entry, url, expected));
    else if (channel == "policies")
        applied = TRY(apply_policies(services, entry, url, expected, options));
    else
        applied = TRY(apply_installer(services, entry, url, expected, auto_open.value_or(true), options));

    // The note begins with a space and a new sentence, so a message that ends in a path first gets
    // its full stop; the policy message already has one.
    if (!key) {
        if (!applied.message.ends_with('.'))
            applied.message += '.';
        applied.message += kNotCheckedNote;
    }
    // key.has_value() tells the caller whether a signature was checked, since with a key the code
    // gets here only after verification.
    return ChannelApplyResult { channel, entry.version, entry.sequence, std::move(applied.artifact_path),
        std::move(applied.sha256), key.has_value(), applied.opened, std::move(applied.message) };
}

} // namespace dovoz

namespace dovoz::test_seam {

// Takes effect at the next installer_tools call; an apply that already holds its copy keeps the
// earlier program.
void set_installer_check_for_testing(std::filesystem::path program)
{
    std::lock_guard lock(g_tools_mutex);
    g_check_override = std::move(program);
}

void set_installer_opener_for_testing(std::filesystem::path program)
{
    std::lock_guard lock(g_tools_mutex);
    g_opener_override = std::move(program);
}

// Both overrides go under one lock, so no caller of installer_tools sees only one of them cleared.
void clear_installer_tools_for_testing()
{
    std::lock_guard lock(g_tools_mutex);
    g_check_override.reset();
    g_opener_override.reset();
}

} // namespace dovoz::test_seam
