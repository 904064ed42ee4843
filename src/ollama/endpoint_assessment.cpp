#include "ollama/endpoint_assessment.h"

#include "platform/url.h"
#include "schema/unicode_text.h"

namespace dovoz {

namespace {

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view without_trailing_slashes(std::string_view text)
{
    while (text.ends_with('/'))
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

    EndpointSecurityAssessment assessment;
    assessment.endpoint = std::string(without_trailing_slashes(url.serialize()));
    auto host = ascii_lower(url.host);
    assessment.is_loopback = host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
    assessment.is_https = url.scheme == "https";
    if (assessment.is_loopback)
        assessment.security_warning = std::nullopt;
    else if (assessment.is_https)
        assessment.security_warning
            = "Remote Ollama endpoint configured: sensitive prompts sent to your security model will leave this device.";
    else
        assessment.security_warning = "Security warning: Non-loopback plaintext HTTP endpoint exposes prompts and "
                                      "verdicts in transit. Prefer local http://127.0.0.1:11434 or HTTPS.";
    return assessment;
}

} // namespace dovoz
