#include "store/activity_entry.h"

#include "platform/crypto.h"

namespace dovoz {

std::string activity_hash_text(SecurityActivityEntry const& entry)
{
    std::string text;
    text.reserve(64 + entry.stage.size() + entry.security_model.size() + entry.recommendation.size()
        + entry.final_action.size() + entry.prompt_sha256.size() + entry.prev_hash.size());
    text += std::to_string(entry.seq);
    text += ':';
    text += std::to_string(entry.timestamp_ms);
    text += ':';
    text += entry.stage;
    text += ':';
    text += entry.security_model;
    text += ':';
    text += entry.recommendation;
    text += ':';
    text += entry.final_action;
    text += ':';
    text += entry.prompt_sha256;
    text += ':';
    text += entry.prev_hash;
    return text;
}

std::string compute_entry_hash(SecurityActivityEntry const& entry) { return sha256_hex(activity_hash_text(entry)); }

OrderedJson to_json(SecurityActivityEntry const& entry)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = entry.id;
    out["seq"] = entry.seq;
    out["timestamp_ms"] = entry.timestamp_ms;
    out["stage"] = entry.stage;
    out["security_model"] = entry.security_model;
    out["is_default_dovoz"] = entry.is_default_dovoz;
    out["external_provider"] = to_json_or_null(entry.external_provider);
    out["external_model"] = to_json_or_null(entry.external_model);
    out["recommendation"] = entry.recommendation;
    out["final_action"] = entry.final_action;
    out["fail_closed"] = entry.fail_closed;
    out["categories"] = entry.categories;
    out["detected_pii_categories"] = entry.detected_pii_categories;
    out["latency_ms"] = entry.latency_ms;
    out["prompt_sha256"] = entry.prompt_sha256;
    out["summary_preview"] = entry.summary_preview;
    out["prev_hash"] = entry.prev_hash;
    out["entry_hash"] = entry.entry_hash;
    return out;
}

Json to_value(std::vector<SecurityActivityEntry> const& entries)
{
    auto out = Json::array();
    for (auto const& entry : entries)
        out.push_back(to_generic(to_json(entry)));
    return out;
}

Result<SecurityActivityEntry> security_activity_entry_from_json(Json const& value)
{
    auto reader = TRY(ObjectReader::create(value, "a map"));
    SecurityActivityEntry entry;
    entry.id = TRY(reader.required_string("id"));
    entry.seq = TRY(reader.required_integer<std::uint64_t>("seq"));
    entry.timestamp_ms = TRY(reader.required_integer<std::int64_t>("timestamp_ms"));
    entry.stage = TRY(reader.required_string("stage"));
    entry.security_model = TRY(reader.required_string("security_model"));
    entry.is_default_dovoz = TRY(reader.required_bool("is_default_dovoz"));
    entry.external_provider = TRY(reader.optional_string("external_provider"));
    entry.external_model = TRY(reader.optional_string("external_model"));
    entry.recommendation = TRY(reader.required_string("recommendation"));
    entry.final_action = TRY(reader.required_string("final_action"));
    entry.fail_closed = TRY(reader.required_bool("fail_closed"));
    entry.categories = TRY(read_string_array(TRY(reader.required_value("categories")), "categories"));
    entry.detected_pii_categories
        = TRY(read_string_array(TRY(reader.required_value("detected_pii_categories")), "detected_pii_categories"));
    entry.latency_ms = TRY(reader.required_integer<std::uint64_t>("latency_ms"));
    entry.prompt_sha256 = TRY(reader.required_string("prompt_sha256"));
    entry.summary_preview = TRY(reader.required_string("summary_preview"));
    entry.prev_hash = TRY(reader.required_string("prev_hash"));
    entry.entry_hash = TRY(reader.required_string("entry_hash"));
    return entry;
}

Result<std::vector<SecurityActivityEntry>> activity_log_from_text(std::string_view text)
{
    auto value = TRY(parse_json_strict(text));
    if (!value.is_array())
        return Error(describe_type_mismatch(value, "a sequence"));
    std::vector<SecurityActivityEntry> entries;
    entries.reserve(value.size());
    for (auto const& item : value)
        entries.push_back(TRY(security_activity_entry_from_json(item)));
    return entries;
}

} // namespace dovoz
