#pragma once
// One-time approval challenges. A decision that needs the user's say registers
// a challenge; the user approves it (approve_pending_action, main thread); the
// next dispatch of exactly the same prompt consumes it (command tasks). All of
// them meet at one lock, held only for a single lookup or change. Challenges
// live in memory only, expire after a while, and the table is capped so it
// cannot grow without bound. Any thread.

#include "pii/scanner.h"
#include "platform/json.h"
#include "platform/poisonable.h"
#include "platform/record.h"
#include "platform/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

struct PendingApproval {
    std::string challenge_id;  // Random version-4 UUID.
    std::string prompt_sha256; // Digest of the prompt the challenge is for.
    std::string redacted_preview;
    std::vector<PiiSpan> detected_pii;
    std::vector<std::string> categories;
    std::string rationale;
    std::int64_t created_at_ms { 0 }; // Unix epoch milliseconds.
    bool approved_by_user { false };

    bool operator==(PendingApproval const&) const = default;
};

DOVOZ_RECORD(PendingApproval,
    field("challenge_id", &S::challenge_id),
    field("prompt_sha256", &S::prompt_sha256),
    field("redacted_preview", &S::redacted_preview),
    field("detected_pii", &S::detected_pii),
    field("categories", &S::categories),
    field("rationale", &S::rationale),
    field("created_at_ms", &S::created_at_ms),
    field("approved_by_user", &S::approved_by_user));

class ApprovalRegistry {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        // A challenge is good for this long after it was issued.
        std::chrono::milliseconds lifetime { std::chrono::minutes(15) };
        // At most this many challenges are kept; a new one evicts the oldest.
        std::size_t capacity { 256 };
        // Monotonic time for expiry; the steady clock when empty. Tests pass their own.
        std::function<Clock::time_point()> now;
    };

    ApprovalRegistry();
    explicit ApprovalRegistry(Options options);

    ApprovalRegistry(ApprovalRegistry const&) = delete;
    ApprovalRegistry& operator=(ApprovalRegistry const&) = delete;

    // Issues a new unapproved challenge for prompt. When the table's lock is
    // poisoned the challenge is still returned but not kept, so it can never
    // be approved.
    PendingApproval register_challenge(std::string_view prompt, std::string redacted_preview,
        std::vector<PiiSpan> detected_pii, std::vector<std::string> categories, std::string rationale);

    // Marks the challenge approved by the user and returns a copy. The id is
    // matched exactly. Approving twice succeeds twice.
    Result<PendingApproval> approve(std::string const& challenge_id);

    // Succeeds, and removes the challenge, only when it is approved and payload
    // is exactly the prompt it was issued for.
    Result<void> consume_if_approved(std::string const& challenge_id, std::string_view payload);

private:
    struct Entry {
        PendingApproval approval;
        Clock::time_point expires_at;
        std::uint64_t sequence { 0 };
    };
    struct Table {
        std::map<std::string, Entry> pending;
        std::uint64_t next_sequence { 0 };
    };

    Clock::time_point now() const;
    void drop_expired(Table& table, Clock::time_point now) const;
    void evict_oldest(Table& table) const;

    Options m_options;
    Poisonable<Table> m_table;
};

// The command that approves a challenge on the user's click; returns the
// updated challenge.
[[nodiscard]] Result<PendingApproval> approve_pending_action(ApprovalRegistry& approvals,
    std::string const& challenge_id);

} // namespace dovoz
