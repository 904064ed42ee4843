/*
 * Turns endpoint text into a normalised URL with flags for loopback and HTTPS, rejecting what it
 * cannot use. The checks run from parsing to scheme to host, and the first failure decides the
 * error.
 */
#include "ollama/endpoint_assessment.h"

#include "platform/ascii.h"
#include "platform/loopback.h"
#include "platform/unicode_text.h"
#include "platform/url.h"

#include <algorithm>
#include <cctype>

namespace dovoz {

namespace {

std::string_view without_trailing_slashes(std::string_view text)
{
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

} // namespace

Result<EndpointSecurityAssessment> assess_ollama_endpoint(std::string_view endpoint)
{
    auto text = without_trailing_slashes(trim_unicode_white_space(endpoint));
    auto parsed = parse_url(text);
    if (parsed.is_error())
        return Error("Invalid Ollama URL format");
    auto const& url = parsed.value();
    if (url.scheme != "http" && url.scheme != "https")
        return Error("Ollama endpoint must use http:// or https://");
    if (url.host.empty())
        return Error("Ollama URL missing hostname");

    // Lowercasing lets a spelling such as LOCALHOST reach is_loopback_name() in one form.
    auto host = ascii_lower(url.host);
    bool is_loopback = is_loopback_name(host);
    bool is_https = url.scheme == "https";
    std::optional<std::string> warning;
    if (!is_loopback && is_https)
        warning = "Remote Ollama endpoint configured: sensitive prompts sent to your security model will leave this "
                  "device.";
    else if (!is_loopback)
        warning = "Security warning: Non-loopback plaintext HTTP endpoint exposes prompts and verdicts in transit. "
                  "Prefer local http://127.0.0.1:11434 or HTTPS.";
    // Serialising can put a slash back after the host, so it is stripped again; callers append
    // paths such as /api/version, which would otherwise begin with two slashes.
    return EndpointSecurityAssessment {
        std::string(without_trailing_slashes(url.serialize())), std::move(warning), is_loopback, is_https
    };
}

} // namespace dovoz
