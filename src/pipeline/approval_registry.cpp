/*
 * Keeps issued challenges in a map keyed by id and takes each from issued to approved to consumed,
 * with every read and change of the map under the one table lock. No timer removes old entries:
 * registering sweeps out all that have expired, while approving and consuming check just the entry
 * they look up. Each refusal is an error with a fixed text, and a poisoned lock refuses both
 * approval and consumption.
 */
#include "pipeline/approval_registry.h"

#include "platform/crypto.h"

#include <algorithm>

namespace dovoz {

namespace {

constexpr std::string_view poisoned_text = "registry poisoned";
// Used by approve; consume_if_approved answers an unknown id with missing_text. An id that was
// evicted or already consumed gets the same answer as one never issued.
constexpr std::string_view not_found_text = "Approval challenge expired or not found.";
constexpr std::string_view approve_expired_text = "Approval challenge expired; inspect the prompt again to get a new one.";
constexpr std::string_view consume_expired_text = "Approval challenge expired; dispatch denied fail-closed.";
constexpr std::string_view missing_text = "Missing explicit approval challenge; dispatch denied fail-closed.";
constexpr std::string_view unapproved_text = "Action awaits explicit user confirmation (never auto-approved).";
constexpr std::string_view altered_text
    = "Payload altered after approval challenge was issued; re-inspection required.";

// Wall-clock time, used just for created_at_ms. Expiry goes by now(), so by default setting the
// system clock does not change a challenge's lifetime.
std::int64_t unix_now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Error error(std::string_view text) { return Error(std::string(text)); }

} // namespace

ApprovalRegistry::ApprovalRegistry() : ApprovalRegistry(Options {}) { }

ApprovalRegistry::ApprovalRegistry(Options options) : m_options(std::move(options))
{
    // With a capacity of 0 the eviction loop in register_challenge would never end, since even an
    // empty table has size() >= 0.
    m_options.capacity = std::max<std::size_t>(m_options.capacity, 1);
}

ApprovalRegistry::Clock::time_point ApprovalRegistry::now() const
{
    // Callers hold the table lock here, so a supplied clock function runs inside it and should be
    // short.
    return m_options.now ? m_options.now() : Clock::now();
}

void ApprovalRegistry::drop_expired(Table& table, Clock::time_point now) const
{
    // An entry is already expired at the exact instant expires_at; approve and consume_if_approved
    // use the same comparison.
    std::erase_if(table.pending, [&](auto const& item) { return item.second.expires_at <= now; });
}

void ApprovalRegistry::evict_oldest(Table& table) const
{
    // The map is ordered by id, not by age, so the lowest sequence has to be searched for across
    // the whole table.
    auto oldest = std::min_element(table.pending.begin(), table.pending.end(),
        [](auto const& a, auto const& b) { return a.second.sequence < b.second.sequence; });
    if (oldest != table.pending.end())
        table.pending.erase(oldest);
}

PendingApproval ApprovalRegistry::register_challenge(std::string_view prompt, std::string redacted_preview,
    std::vector<PiiSpan> detected_pii, std::vector<std::string> categories, std::string rationale)
{
    PendingApproval approval;
    approval.challenge_id = uuid_v4();
    approval.prompt_sha256 = sha256_hex(prompt);
    approval.redacted_preview = std::move(redacted_preview);
    approval.detected_pii = std::move(detected_pii);
    approval.categories = std::move(categories);
    approval.rationale = std::move(rationale);
    approval.created_at_ms = unix_now_ms();
    approval.approved_by_user = false;

    auto table = m_table.lock();
    if (table.poisoned())
        return approval;
    // The time is read under the lock, so expiry follows the order of
    // insertion and the oldest entry is always the first to expire.
    auto issued = now();
    // Expired entries go first, so a live challenge is evicted only when live ones alone fill the
    // table.
    drop_expired(*table, issued);
    table->pending.erase(approval.challenge_id);
    // Leaves room for one more: with 256 live entries and a capacity of 256, one is evicted and
    // the insertion brings the size back to 256.
    while (table->pending.size() >= m_options.capacity)
        evict_oldest(*table);
    table->pending.insert_or_assign(approval.challenge_id,
        Entry { approval, issued + m_options.lifetime, table->next_sequence++ });
    return approval;
}

Result<PendingApproval> ApprovalRegistry::approve(std::string const& challenge_id)
{
    auto table = m_table.lock();
    if (table.poisoned())
        return error(poisoned_text);
    auto found = table->pending.find(challenge_id);
    if (found == table->pending.end())
        return error(not_found_text);
    if (found->second.expires_at <= now()) {
        table->pending.erase(found);
        return error(approve_expired_text);
    }
    // The expiry stays as issued, so approving late does not give the challenge more time.
    found->second.approval.approved_by_user = true;
    return found->second.approval;
}

Result<void> ApprovalRegistry::consume_if_approved(std::string const& challenge_id, std::string_view payload)
{
    // Hashing can take a while for a long prompt, so it happens before the lock.
    auto payload_sha256 = sha256_hex(payload);
    auto table = m_table.lock();
    if (table.poisoned())
        return error(poisoned_text);
    auto found = table->pending.find(challenge_id);
    if (found == table->pending.end())
        return error(missing_text);
    if (found->second.expires_at <= now()) {
        table->pending.erase(found);
        return error(consume_expired_text);
    }
    // This refusal and the next leave the entry in place: the user can still approve it, and the
    // original prompt can still be sent before expiry.
    if (!found->second.approval.approved_by_user)
        return error(unapproved_text);
    if (payload_sha256 != found->second.approval.prompt_sha256)
        return error(altered_text);
    // The removal happens under the same lock as the checks, so two dispatches racing with one id
    // cannot both use a single approval.
    table->pending.erase(found);
    return {};
}

Result<PendingApproval> approve_pending_action(ApprovalRegistry& approvals, std::string const& challenge_id)
{
    return approvals.approve(challenge_id);
}

} // namespace dovoz
