/*
 * Builds the text each log entry is hashed over and converts whole logs to and from JSON. The hash
 * covers prev_hash, which ties an entry to its predecessor, but not entry_hash, the field meant
 * for the result. Changing the field order or separators would change every computed hash.
 */
#include "store/activity_entry.h"

#include "platform/crypto.h"

namespace dovoz {

std::string activity_hash_text(SecurityActivityEntry const& entry)
{
    std::string text;
    // 64 covers both numbers, at most 20 characters each, and the seven colons.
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

Json to_value(std::vector<SecurityActivityEntry> const& entries) { return to_generic(write_value(entries)); }

Result<std::vector<SecurityActivityEntry>> activity_log_from_text(std::string_view text)
{
    auto value = TRY(parse_json_strict(text));
    return read_value<std::vector<SecurityActivityEntry>>(value, ReadRule::Tolerant);
}

} // namespace dovoz
