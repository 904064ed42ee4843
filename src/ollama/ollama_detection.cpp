/*
 * Asks an Ollama daemon up to three questions in turn and folds the answers into one status. The
 * endpoint is assessed first, and its normalised form is the base of each request. The version
 * reply decides whether the daemon counts as running, the tag list supplies the models, and the
 * first guard model among them is looked up for its template and family. Replies are collected by
 * exchange() and read by a decoder, whose errors become status text or leave fields at their
 * defaults.
 */
#include "ollama/ollama_detection.h"

#include "models/model_paths.h"
#include "ollama/endpoint_assessment.h"
#include "platform/ascii.h"
#include "platform/http_client.h"

#include <algorithm>
#include <cctype>

namespace dovoz {

namespace {

// One request whose head and body are kept apart, so a failure before the
// response and a failure while reading the body can be told apart.
struct Exchange {
    std::optional<HttpResponseHead> head;
    std::string body;
    std::optional<HttpError> error;
};

// Both callbacks write into out, so a stream that breaks partway can leave a head, part of a body
// and an error side by side. Callers must test error before relying on body.
Exchange exchange(HttpClient& client, HttpRequest const& request)
{
    Exchange out;
    auto result = client.stream(
        request,
        [&](std::string_view chunk) {
            out.body.append(chunk);
            return true;
        },
        [&](HttpResponseHead const& head) {
            out.head = head;
            return true;
        });
    if (result.is_error())
        out.error = result.release_error();
    return out;
}

struct TagDetails {
    std::optional<std::string> family;
    std::optional<std::string> parameter_size;
    std::optional<std::string> quantization_level;
};

// Absent and null both mean no details.
Result<std::optional<TagDetails>> read_details(ObjectReader const& reader)
{
    auto const* value = reader.find("details");
    if (!value || value->is_null())
        return std::optional<TagDetails> {};
    auto details = TRY(ObjectReader::create(*value, "struct TagDetails"));
    TagDetails out;
    out.family = TRY(details.optional_string("family"));
    out.parameter_size = TRY(details.optional_string("parameter_size"));
    out.quantization_level = TRY(details.optional_string("quantization_level"));
    return std::optional<TagDetails> { std::move(out) };
}

Result<std::optional<std::string>> decode_version(std::string_view body)
{
    auto value = TRY(parse_json_strict(body));
    auto reader = TRY(ObjectReader::create(value, "struct VersionResp"));
    return reader.optional_string("version");
}

Result<std::vector<OllamaModelInfo>> decode_tags(std::string_view body)
{
    auto value = TRY(parse_json_strict(body));
    auto reader = TRY(ObjectReader::create(value, "struct TagsResp"));
    std::vector<OllamaModelInfo> models;
    auto const* list = reader.find("models");
    // A missing list means no models, while a models value that is not an array is an error.
    if (!list)
        return models;
    if (!list->is_array())
        return Error(describe_type_mismatch(*list, "a sequence"));
    for (auto const& item : *list) {
        // One item that fails to decode ends the function through TRY, so the caller gets an error
        // and none of the models read before it.
        auto tag = TRY(ObjectReader::create(item, "struct TagItem"));
        OllamaModelInfo info;
        info.name = TRY(tag.required_string("name"));
        if (auto const* size = tag.find("size"))
            info.size_bytes = TRY(ObjectReader::read_integer<std::uint64_t>(*size, "size"));
        if (tag.has("modified_at"))
            info.modified_at = TRY(tag.required_string("modified_at"));
        if (auto details = TRY(read_details(tag))) {
            info.family = std::move(details->family);
            info.parameter_size = std::move(details->parameter_size);
            info.quantization_level = std::move(details->quantization_level);
        }
        info.is_vorsel_dovoz_4b = is_vorsel_dovoz_model_name(info.name);
        models.push_back(std::move(info));
    }
    return models;
}

struct ShowResp {
    std::optional<std::string> template_text;
    std::optional<TagDetails> details;
};

Result<ShowResp> decode_show(std::string_view body)
{
    auto value = TRY(parse_json_strict(body));
    auto reader = TRY(ObjectReader::create(value, "struct ShowResp"));
    ShowResp out;
    out.template_text = TRY(reader.optional_string("template"));
    out.details = TRY(read_details(reader));
    return out;
}

// The template must contain the ChatML marker and the family one of two spellings, so qwen3_5
// passes and plain qwen3 does not. A missing template or family counts as no match. Both searches
// are case-sensitive.
bool matches_verified_export(ShowResp const& show)
{
    if (!show.template_text || show.template_text->find("<|im_start|>") == std::string::npos)
        return false;
    if (!show.details || !show.details->family)
        return false;
    auto const& family = *show.details->family;
    return family.find("qwen3_5") != std::string::npos || family.find("qwen3.5") != std::string::npos;
}

} // namespace

bool is_vorsel_dovoz_model_name(std::string_view name)
{
    auto normalised = ascii_lower(trim_whitespace(name));
    std::string_view base = vorsel_dovoz_ollama_model;
    if (normalised == base)
        return true;
    // The base has 15 characters, so vorsel-guard-4b:latest passes because index 15 holds the
    // colon, and vorsel-guard-4bx fails there. Requiring the colon keeps longer names with the
    // same start from passing as the guard.
    return normalised.size() > base.size() && normalised.compare(0, base.size(), base) == 0
        && normalised[base.size()] == ':';
}

std::vector<std::string> default_setup_instructions()
{
    return {
        "Install Ollama natively from https://ollama.com/download (never expose OLLAMA_HOST=0.0.0.0 publicly).",
        "Start the local Ollama service and verify it listens on http://127.0.0.1:11434.",
        "Import Vorsel Doror 4B using the Local Model Manager's consented importer (never substitute raw base "
        "Qwen3/Qwen3.5 models).",
    };
}

// The default timeouts allow the three requests 3 + 5 + 3 = 11 seconds together. Each early return
// hands back the status as filled so far, with the setup instructions already in it.
OllamaStatus detect_ollama_status(HttpClient& client, std::string_view endpoint, OllamaProbeTimeouts const& timeouts)
{
    OllamaStatus status;
    status.setup_instructions = default_setup_instructions();

    auto assessed = assess_ollama_endpoint(endpoint);
    // No request is sent for an endpoint that fails assessment. The text is returned as given,
    // because there is no normalised form to show.
    if (assessed.is_error()) {
        status.endpoint = std::string(endpoint);
        status.vorsel_dovoz_note = "Endpoint configuration invalid.";
        status.error = assessed.error_text();
        return status;
    }
    auto const& assessment = assessed.value();
    status.endpoint = assessment.endpoint;
    status.security_warning = assessment.security_warning;

    auto version_request = HttpRequest::get(assessment.endpoint + "/api/version");
    version_request.timeout = timeouts.version;
    auto version = exchange(client, version_request);
    // Without a head no response began, and running stays false, as it does for a reply without a
    // success status below.
    if (!version.head) {
        status.vorsel_dovoz_note = "Ollama daemon is unreachable. Security checks will fail closed.";
        status.error = "Connection failed: " + (version.error ? version.error->message : std::string("no response"));
        return status;
    }
    if (!version.head->is_success()) {
        status.vorsel_dovoz_note = "Ollama daemon returned an unexpected HTTP status.";
        status.error = "HTTP " + http_status_text(version.head->status) + " from Ollama /api/version";
        return status;
    }
    // A success status is enough to count as running. Later failures with the tag list set error
    // but leave this flag, so running and error can both be set.
    status.running = true;
    // A version body that cannot be read only leaves the version unknown.
    if (!version.error) {
        if (auto decoded = decode_version(version.body); decoded.is_ok())
            status.version = decoded.release_value();
    }

    auto tags_request = HttpRequest::get(assessment.endpoint + "/api/tags");
    tags_request.timeout = timeouts.tags;
    auto tags = exchange(client, tags_request);
    // The order matters: the head is tested before it is dereferenced, and a broken body is
    // reported before decoding, where cut-off JSON would hide the real cause.
    if (!tags.head) {
        status.error
            = "Failed reading Ollama models: " + (tags.error ? tags.error->message : std::string("no response"));
    } else if (!tags.head->is_success()) {
        status.error = "HTTP " + http_status_text(tags.head->status) + " from Ollama /api/tags";
    } else if (tags.error) {
        status.error = "Invalid Ollama /api/tags payload: " + tags.error->message;
    } else if (auto decoded = decode_tags(tags.body); decoded.is_error()) {
        status.error = "Invalid Ollama /api/tags payload: " + decoded.error_text();
    } else {
        status.models = decoded.release_value();
    }

    auto guard = std::find_if(status.models.begin(), status.models.end(),
        [](OllamaModelInfo const& model) { return model.is_vorsel_dovoz_4b; });
    // The model list is still empty after a failed tag request, so that case also ends here;
    // status.error tells it apart from a daemon that lacks the model.
    if (guard == status.models.end()) {
        status.vorsel_dovoz_note = "Vorsel Doror 4B is NOT installed in Ollama. Base models (such as qwen3:4b) are "
                                   "never substituted automatically.";
        return status;
    }
    status.vorsel_dovoz_installed = true;
    status.vorsel_dovoz_note = "Vorsel Doror 4B registered in Ollama.";

    OrderedJson show_body = OrderedJson::object();
    // The name goes out as the daemon listed it, tag included. guard points into status.models,
    // which must not change while it is in use.
    show_body["model"] = guard->name;
    auto show_request = HttpRequest::post(assessment.endpoint + "/api/show", HttpBody::json(show_body));
    show_request.timeout = timeouts.show;
    // The reply's status is not looked at: an error reply simply lacks the
    // template and family that verification needs.
    auto show = exchange(client, show_request);
    // A failure here, or in decoding below, leaves the model installed but unverified, keeps the
    // "registered" note and sets no error.
    if (!show.head || show.error)
        return status;
    auto decoded = decode_show(show.body);
    if (decoded.is_error())
        return status;
    if (matches_verified_export(decoded.value())) {
        status.vorsel_dovoz_verified = true;
        status.vorsel_dovoz_note = "Vorsel Doror 4B detected with Qwen3.5 family & ChatML template.";
    } else {
        status.vorsel_dovoz_note
            = "Model 'vorsel-guard-4b' is present, but its family/template differs from the verified Qwen3.5 export.";
    }
    return status;
}

} // namespace dovoz
