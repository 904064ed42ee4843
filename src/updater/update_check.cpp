/*
 * Decides, channel by channel, whether a release manifest offers something newer than what is
 * installed. check_remote_updates resolves and validates the endpoint, fetches the manifest, then
 * compares its entries with the installed version and sequence; when a fetch or validation fails,
 * it reports the built-in baseline with an error text instead. evaluate_channel_update makes the
 * comparison without touching the network or a key, so signature checking comes after it and can
 * withdraw an offer. The state read here comes from the stored settings, and nothing in this code
 * writes it back.
 */
#include "updater/update_check.h"

#include "models/model_paths.h"
#include "platform/http_client.h"
#include "platform/loopback.h"
#include "platform/unicode_text.h"
#include "platform/url.h"
#include "store/local_store.h"

#include <algorithm>
#include <tuple>

namespace dovoz {

namespace {

// Wall-clock milliseconds since the Unix epoch. The system clock can be set back, so two reports
// need not carry rising times.
std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

bool present_not_blank(std::optional<std::string> const& value) { return value && !is_blank(*value); }
bool present_not_empty(std::optional<std::string> const& value) { return value && !value->empty(); }

bool is_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts one leading '+' and then only ASCII digits; empty text, a lone "+" and values beyond 64
// bits give nullopt instead of a wrapped number.
std::optional<std::uint64_t> parse_u64(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (!is_digits(text))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a next digit of 5 gives exactly UINT64_MAX and passes;
        // a 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Keeps empty parts: "1..2" gives three and empty text gives one, so the result is never empty.
// The parts are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// Numeric identifiers of any length, compared as numbers.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b)
{
    // Leading zeros are dropped so that length can stand for magnitude; "0" and "00" both become
    // empty and compare equal.
    auto significant = [](std::string_view digits) {
        auto first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : digits.substr(first);
    };
    a = significant(a);
    b = significant(b);
    // Without leading zeros the longer number is the larger, so "9" ranks below "10" without a
    // conversion that could overflow. At equal length, character order is numeric order.
    if (a.size() != b.size())
        return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// Orders the text after the "-" by semantic version precedence. "preview.2" against "preview.10"
// ties on the first identifier, then 2 < 10 decides as numbers, where plain text order would put
// "10" first.
std::strong_ordering compare_pre_release(std::string_view a, std::string_view b)
{
    // Build metadata carries no precedence.
    a = a.substr(0, a.find('+'));
    b = b.substr(0, b.find('+'));
    // False sorts before true, so the side with an empty pre-release comes out greater, and two
    // releases come out equal.
    if (a.empty() || b.empty())
        return a.empty() <=> b.empty(); // a release ranks above its pre-releases
    auto left = split(a, '.');
    auto right = split(b, '.');
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        bool left_numeric = is_digits(left[i]);
        bool right_numeric = is_digits(right[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        // Two numeric identifiers compare as numbers, a numeric one ranks below an alphanumeric
        // one, and two alphanumeric ones compare by character.
        if (left_numeric && right_numeric)
            order = compare_numeric(left[i], right[i]);
        else if (left_numeric != right_numeric)
            order = left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            order = left[i].compare(right[i]) <=> 0;
        if (order != 0)
            return order;
    }
    // With the shared identifiers equal, the longer list ranks higher: "preview" comes before
    // "preview.1".
    return left.size() <=> right.size();
}

std::string unchecked_sentence(std::string const& version, std::string_view channel)
{
    return "Update " + version + " for channel '" + std::string(channel)
        + "' is ready, but its signature was not checked: no update public key is configured.";
}

// The report used when no manifest could be obtained: the channels are judged against the
// baseline, and the error tells the caller why.
UpdateCheckReport fallback_report(std::string endpoint, bool key_configured, AppSettings const& settings,
    std::string_view app_version, std::string error)
{
    return { std::move(endpoint), now_ms(), key_configured, baseline_channel_statuses(settings, app_version),
        std::move(error) };
}

// The endpoint the check uses before validation.
std::string resolve_check_endpoint(std::optional<std::string> const& endpoint_override, AppSettings const& settings)
{
    // The environment wins over both the caller's override and the settings. Its value is returned
    // untrimmed, as validate_update_endpoint trims it later.
    if (auto from_environment = non_blank_environment_value("VORSEL_UPDATE_ENDPOINT"))
        return *from_environment;
    // An override that is present but blank still displaces the settings' URL, and so leads to the
    // default manifest URL.
    auto const& taken = endpoint_override ? *endpoint_override : settings.update_manifest_url;
    auto trimmed = trim_unicode_white_space(taken);
    if (!trimmed.empty())
        return std::string(trimmed);
    return default_update_manifest_url();
}

} // namespace

// Returns the trimmed text as given, not a normalised form. The same rule covers the manifest
// endpoint, redirect targets and an entry's download URL, so changing it here changes all three.
Result<std::string> validate_update_endpoint(std::string_view url)
{
    auto trimmed = trim_unicode_white_space(url);
    if (trimmed.empty())
        return Error("Update endpoint cannot be empty.");
    auto parsed = parse_url(trimmed);
    if (parsed.is_error())
        return Error("Invalid updater endpoint URL");
    auto const& address = parsed.value();
    if (address.scheme == "https" || (address.scheme == "http" && is_loopback_name_except_ipv6(address.host)))
        return std::string(trimmed);
    return Error("Updater endpoint must use HTTPS (loopback HTTP allowed only in local verification).");
}

// Needs exactly three numeric parts before the first "-": "v0.2.0-preview.1" gives 0, 2, 0 and
// "preview.1", while "1.2" gives nullopt. The pre-release text is kept as it stands.
std::optional<SemverTuple> parse_semver_tuple(std::string_view text)
{
    text = trim_unicode_white_space(text);
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    SemverTuple tuple;
    // The pre-release is cut off before splitting on dots, because it may contain dots that would
    // upset the count of three. Later dashes stay inside it.
    auto dash = text.find('-');
    auto core = text.substr(0, dash);
    if (dash != std::string_view::npos)
        tuple.pre_release = std::string(text.substr(dash + 1));
    auto parts = split(core, '.');
    if (parts.size() != 3)
        return std::nullopt;
    auto major = parse_u64(parts[0]);
    auto minor = parse_u64(parts[1]);
    auto patch = parse_u64(parts[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    tuple.major = *major;
    tuple.minor = *minor;
    tuple.patch = *patch;
    return tuple;
}

// A nullopt means that at least one side could not be parsed, not that they are equal; callers
// must keep the two cases apart.
std::optional<std::strong_ordering> compare_semver(std::string_view a, std::string_view b)
{
    auto left = parse_semver_tuple(a);
    auto right = parse_semver_tuple(b);
    if (!left || !right)
        return std::nullopt;
    if (auto order = std::tie(left->major, left->minor, left->patch) <=> std::tie(right->major, right->minor, right->patch);
        order != 0)
        return order;
    return compare_pre_release(left->pre_release, right->pre_release);
}

// Version and sequence are looked up separately, each with its own fallback, so one may come from
// the settings while the other comes from the build. A channel with no known version gets an empty
// one, which compare_semver cannot order, leaving the sequence to decide.
InstalledChannel installed_channel_state(std::string_view channel, AppSettings const& settings,
    VorselReleaseManifest const& baseline, std::string_view app_version)
{
    InstalledChannel installed;
    auto key = std::string(channel);
    if (auto applied = settings.applied_channel_updates.find(key); applied != settings.applied_channel_updates.end())
        installed.version = applied->second.version;
    else
        installed.version = build_channel_version(channel, app_version).value_or("");
    if (auto recorded = settings.installed_channel_sequences.find(key);
        recorded != settings.installed_channel_sequences.end())
        installed.sequence = recorded->second;
    else if (auto entry = baseline.channels.find(key); entry != baseline.channels.end())
        installed.sequence = entry->second.sequence;
    return installed;
}

// Compares one channel's installed state with its manifest entry, where null means the manifest
// has none. Downgrades are ruled out first, then equal releases, and only then are the entry's
// URL, checksum and signature considered. The signature is tested for presence only; the caller
// must verify it.
ChannelUpdateStatus evaluate_channel_update(std::string_view channel, std::string_view installed_version,
    std::uint64_t installed_sequence, UpdateChannelEntry const* entry)
{
    ChannelUpdateStatus status;
    status.channel = std::string(channel);
    status.current_version = std::string(installed_version);
    status.current_sequence = installed_sequence;
    if (!entry) {
        status.verification_status = "check_failed";
        status.message = "Manifest did not include channel '" + status.channel + "'.";
        return status;
    }
    status.latest_version = entry->version;
    status.latest_sequence = entry->sequence;
    status.release_notes = entry->release_notes;

    // Shared by both downgrade tests. The latest version and sequence are already filled in, so
    // the refused release can still be shown, but no download URL is set.
    auto downgrade = [&](std::string message) {
        status.downgrade_blocked = true;
        status.signature_present = present_not_empty(entry->signature);
        status.checksum_present = present_not_empty(entry->sha256);
        status.verification_status = "downgrade_rejected";
        status.message = std::move(message);
        return status;
    };
    // The sequence is decisive on its own: with 7 installed, an entry at 6 is refused even when
    // its version number is higher.
    if (entry->sequence < installed_sequence)
        return downgrade("Downgrade rejected: remote sequence " + std::to_string(entry->sequence)
            + " < installed sequence " + std::to_string(installed_sequence) + ".");
    // An unparseable version leaves order empty, which equals neither less nor greater, so the
    // outcome then rests on the sequence alone. A higher sequence does not excuse an older
    // version.
    auto order = compare_semver(entry->version, installed_version);
    if (order == std::strong_ordering::less)
        return downgrade(
            "Downgrade rejected: remote " + entry->version + " is older than installed " + status.current_version + ".");

    status.signature_present = present_not_blank(entry->signature);
    status.checksum_present = present_not_blank(entry->sha256);
    // Either one suffices, as both downgrade cases have already returned: the same sequence with a
    // higher version counts as newer, and so does the same version with a higher sequence.
    bool newer = entry->sequence > installed_sequence || order == std::strong_ordering::greater;
    if (!newer) {
        status.verification_status = "up_to_date";
        status.message = "Channel '" + status.channel + "' is up to date (" + status.current_version + ").";
        return status;
    }
    bool url_accepted = entry->download_url && validate_update_endpoint(*entry->download_url).is_ok();
    // All three are required before the download URL is passed on; otherwise the newer version is
    // reported without an offer.
    if (url_accepted && status.checksum_present && status.signature_present) {
        status.update_available = true;
        status.download_url = entry->download_url;
        status.verification_status = "verified_available";
        status.message = unchecked_sentence(entry->version, channel);
        return status;
    }
    status.verification_status = "unsigned_unverified";
    status.message = "Remote update withheld: valid HTTPS URL, SHA-256 checksum, and release signature are required.";
    return status;
}

// Runs the built-in manifest through the same evaluation as a remote one, so callers get statuses
// of the same shape without network access.
std::vector<ChannelUpdateStatus> baseline_channel_statuses(AppSettings const& settings, std::string_view app_version)
{
    auto baseline = local_baseline_manifest(app_version);
    std::vector<ChannelUpdateStatus> statuses;
    for (auto channel : kUpdateChannels) {
        auto installed = installed_channel_state(channel, settings, baseline, app_version);
        auto entry = baseline.channels.find(std::string(channel));
        statuses.push_back(evaluate_channel_update(channel, installed.version, installed.sequence,
            entry == baseline.channels.end() ? nullptr : &entry->second));
    }
    return statuses;
}

// Failures come back as a kind plus detail, so that the caller can word an unreachable host, an
// HTTP error and a bad manifest differently.
std::variant<VorselReleaseManifest, ManifestFetchError> fetch_release_manifest(HttpClient& client,
    std::string const& endpoint, std::chrono::milliseconds timeout)
{
    using Kind = ManifestFetchError::Kind;
    auto request = HttpRequest::get(endpoint);
    request.timeout = timeout;
    request.max_body_bytes = kMaxManifestBytes;
    // A redirect may not lead the fetch anywhere the endpoint itself could not be.
    request.redirect_check = [](Url const& target) -> Result<void> {
        // The target goes through the full endpoint rule, so an HTTPS endpoint cannot redirect to
        // plain HTTP on a remote host.
        TRY(validate_update_endpoint(target.serialize()));
        return {};
    };
    auto response = client.send(request);
    if (response.is_error()) {
        // An oversized body means the server did answer, so it counts as a bad manifest and not as
        // a connection failure.
        auto kind = response.error_kind() == HttpErrorKind::TooLarge ? Kind::Malformed : Kind::Request;
        return ManifestFetchError { kind, response.error_text() };
    }
    if (!response.value().is_success())
        return ManifestFetchError { Kind::HttpStatus, http_status_text(response.value().status) };
    auto manifest = parse_release_manifest(response.value().body);
    if (manifest.is_error())
        return ManifestFetchError { Kind::Malformed, manifest.error_text() };
    return manifest.release_value();
}

// Always returns a report; failures travel in its error text beside the baseline statuses. Blocks
// for the fetch, up to the limits set by options.check_timeout.
UpdateCheckReport check_remote_updates(HttpClient& client, LocalStore& store,
    std::optional<std::string> const& endpoint_override, UpdaterOptions const& options)
{
    auto settings = store.get_settings();
    auto resolved = resolve_check_endpoint(endpoint_override, settings);
    auto key = resolve_update_public_key(settings);
    bool key_configured = key.has_value();

    // Validation comes before the request, so a refused endpoint is never contacted. The report
    // then shows the address as it was resolved.
    auto endpoint = validate_update_endpoint(resolved);
    if (endpoint.is_error())
        return fallback_report(resolved, key_configured, settings, options.app_version, endpoint.error_text());

    auto fetched = fetch_release_manifest(client, endpoint.value(), options.check_timeout);
    if (auto const* failure = std::get_if<ManifestFetchError>(&fetched)) {
        std::string error;
        switch (failure->kind) {
        case ManifestFetchError::Kind::Request:
            error = "Update check offline or host unreachable (showing verified local channels): " + failure->detail;
            break;
        case ManifestFetchError::Kind::HttpStatus:
            error = "Update server returned HTTP " + failure->detail
                + " (fail-closed: showing verified local channels).";
            break;
        case ManifestFetchError::Kind::Malformed:
            error = "Malformed remote update manifest JSON (showing verified local channels): " + failure->detail;
            break;
        }
        return fallback_report(endpoint.value(), key_configured, settings, options.app_version, std::move(error));
    }
    auto const& manifest = std::get<VorselReleaseManifest>(fetched);

    auto baseline = local_baseline_manifest(options.app_version);
    UpdateCheckReport report { endpoint.value(), 0, key_configured, {}, std::nullopt };
    // Walks the known channels, not the manifest's: one that the manifest lacks gets a
    // check_failed status, and unknown extra entries are ignored.
    for (auto channel : kUpdateChannels) {
        auto installed = installed_channel_state(channel, settings, baseline, options.app_version);
        auto found = manifest.channels.find(std::string(channel));
        auto const* entry = found == manifest.channels.end() ? nullptr : &found->second;
        auto status = evaluate_channel_update(channel, installed.version, installed.sequence, entry);
        // Only entries still on offer reach the signature check; withheld, refused and up-to-date
        // ones keep the status they have.
        if (entry && status.update_available) {
            // An entry signed for another channel must never install as this one.
            bool same_channel = entry->channel == channel;
            // The channel name must match even when no key is configured. Without a key the
            // signature test is skipped, and the offer keeps the message saying that it was not
            // checked.
            if (!same_channel || (key && !verify_ed25519_channel_signature(*key, *entry))) {
                status.update_available = false;
                status.verification_status = "signature_invalid";
                // The URL is withdrawn together with the flag, so a caller looking only at the URL
                // finds nothing to download.
                status.download_url.reset();
                status.message = "Remote Ed25519 signature verification failed for channel '" + status.channel + "'.";
            } else if (key) {
                status.message = "Cryptographically verified update " + entry->version + " ready for channel '"
                    + status.channel + "'.";
            }
        }
        report.channels.push_back(std::move(status));
    }
    // Stamped after the evaluation, replacing the 0 the report was built with.
    report.checked_at_ms = now_ms();
    return report;
}

} // namespace dovoz
