#pragma once
// Finds personal data and secrets in a text (private keys, tokens, API keys,
// Indian tax and identity numbers, card numbers, UPI ids, e-mail addresses,
// phone numbers, passwords) and replaces findings by labels. Nothing is
// shared between calls but read-only compiled patterns: any thread may scan
// and redact, any number at once.

#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

// One finding. Offsets are bytes of the text exactly as it was passed in,
// on character boundaries, half-open; spans of one scan never overlap.
struct PiiSpan {
    // "private_key", "jwt", "api_key", "gstin", "pan", "ifsc", "aadhaar",
    // "credit_card", "upi_id", "email", "phone" or "password".
    std::string category;
    // "sha256_" and twelve hexadecimal digits: tells equal findings apart
    // without revealing them.
    std::string fingerprint;
    std::uint64_t start_byte { 0 };
    std::uint64_t end_byte { 0 };

    bool operator==(PiiSpan const&) const = default;
};

DOVOZ_RECORD(PiiSpan,
    field("category", &S::category),
    field("fingerprint", &S::fingerprint),
    field("start_byte", &S::start_byte),
    field("end_byte", &S::end_byte));

// The findings in text, sorted by start_byte. An error means the scan did
// not finish (the text is not valid UTF-8, or the regular-expression engine
// stopped at one of its limits): the text may hold findings that were not
// reported, so it must be treated as unsafe, never as clean.
[[nodiscard]] Result<std::vector<PiiSpan>> scan_pii_and_secrets(std::string_view text);

// text with each usable span replaced by "[" + upper-case category +
// "_REDACTED]". Spans are taken in start order; one that runs past the text,
// is empty or reversed, cuts a character, or overlaps a span replaced before
// it is skipped.
[[nodiscard]] std::string redact_text(std::string_view text, std::vector<PiiSpan> const& spans);

} // namespace dovoz
