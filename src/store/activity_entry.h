#pragma once
// One record of the hash-chained activity log, its JSON form and the chain's
// hash rule. Plain values; any thread.

#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

struct SecurityActivityEntry {
    std::string id;
    std::uint64_t seq { 0 };
    std::int64_t timestamp_ms { 0 };
    std::string stage;
    std::string security_model;
    bool is_default_dovoz { false };
    std::optional<std::string> external_provider;
    std::optional<std::string> external_model;
    std::string recommendation;
    std::string final_action;
    bool fail_closed { false };
    std::vector<std::string> categories;
    std::vector<std::string> detected_pii_categories;
    std::uint64_t latency_ms { 0 };
    std::string prompt_sha256;
    std::string summary_preview;
    std::string prev_hash;
    std::string entry_hash;

    bool operator==(SecurityActivityEntry const&) const = default;
};

// The prev_hash of the first entry of every chain.
inline constexpr std::string_view kActivityGenesisHash
    = "0000000000000000000000000000000000000000000000000000000000000000";

// seq:timestamp_ms:stage:security_model:recommendation:final_action:prompt_sha256:prev_hash,
// values as stored, nothing escaped.
[[nodiscard]] std::string activity_hash_text(SecurityActivityEntry const& entry);
// sha256_hex of the hash text.
[[nodiscard]] std::string compute_entry_hash(SecurityActivityEntry const& entry);

// The 18 keys in this order. external_provider and external_model may be
// absent or null; every other key is required.
DOVOZ_RECORD(SecurityActivityEntry,
    field("id", &S::id),
    field("seq", &S::seq),
    field("timestamp_ms", &S::timestamp_ms),
    field("stage", &S::stage),
    field("security_model", &S::security_model),
    field("is_default_dovoz", &S::is_default_dovoz),
    field("external_provider", &S::external_provider).optional(),
    field("external_model", &S::external_model).optional(),
    field("recommendation", &S::recommendation),
    field("final_action", &S::final_action),
    field("fail_closed", &S::fail_closed),
    field("categories", &S::categories),
    field("detected_pii_categories", &S::detected_pii_categories),
    field("latency_ms", &S::latency_ms),
    field("prompt_sha256", &S::prompt_sha256),
    field("summary_preview", &S::summary_preview),
    field("prev_hash", &S::prev_hash),
    field("entry_hash", &S::entry_hash));

// The generic value of a list: one object per entry, keys in ascending order.
[[nodiscard]] Json to_value(std::vector<SecurityActivityEntry> const& entries);

// activity_logs.json: one array of entries. Keys a later version added are
// passed over; one bad entry fails the whole log.
[[nodiscard]] Result<std::vector<SecurityActivityEntry>> activity_log_from_text(std::string_view text);

} // namespace dovoz
