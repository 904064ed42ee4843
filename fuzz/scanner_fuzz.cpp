// Fuzzes the personal-data scanner and the redactor. For every input: the
// scan finishes (valid UTF-8) or refuses (anything else); its spans lie
// inside the text, on character boundaries, sorted and not overlapping,
// with a known category and a well-formed fingerprint; redaction never
// fails, with the scan's spans or with spans made up from the input; and on
// short inputs the scan equals the plain, unoptimised rules.

#include "pii/normalized_text.h"
#include "pii/scanner.h"
#include "support/pii/reference_scanner.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool condition, char const* what, std::string_view text)
{
    if (condition)
        return;
    std::fprintf(stderr, "scanner invariant broken: %s (input of %zu bytes)\n", what, text.size());
    std::abort();
}

bool on_boundary(std::string_view text, std::uint64_t offset)
{
    return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

std::set<std::string> const categories = { "private_key", "jwt", "api_key", "gstin", "pan", "ifsc", "aadhaar",
    "credit_card", "upi_id", "email", "phone", "password" };

bool well_formed_fingerprint(std::string const& fingerprint)
{
    if (fingerprint.size() != 19 || fingerprint.compare(0, 7, "sha256_") != 0)
        return false;
    for (std::size_t i = 7; i < fingerprint.size(); ++i) {
        char c = fingerprint[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The input with every byte that does not belong to a well-formed UTF-8
// character replaced by "?", so mutated inputs still reach the rules.
std::string repaired(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto decoded = dovoz::pii::decode_utf8(text.substr(i));
        if (decoded.length == 0) {
            out.push_back('?');
            ++i;
        } else {
            out.append(text.substr(i, decoded.length));
            i += decoded.length;
        }
    }
    return out;
}

void check_scan(std::string_view text, bool valid_utf8)
{
    auto scanned = dovoz::scan_pii_and_secrets(text);
    require(scanned.is_ok() == valid_utf8, "the scan finishes exactly on valid UTF-8", text);
    if (scanned.is_error())
        return;
    auto spans = scanned.release_value();
    std::uint64_t previous_end = 0;
    for (auto const& span : spans) {
        require(span.start_byte < span.end_byte, "a span is not empty", text);
        require(span.end_byte <= text.size(), "a span lies inside the text", text);
        require(on_boundary(text, span.start_byte) && on_boundary(text, span.end_byte),
            "a span starts and ends on character boundaries", text);
        require(span.start_byte >= previous_end, "spans are sorted and do not overlap", text);
        require(categories.count(span.category) == 1, "a span has a known category", text);
        require(well_formed_fingerprint(span.fingerprint), "a fingerprint is sha256_ and 12 hex digits", text);
        previous_end = span.end_byte;
    }
    auto redacted = dovoz::redact_text(text, spans);
    require(!spans.empty() || redacted == text, "redaction without spans keeps the text", text);

    if (text.size() <= 2048) {
        auto plain = dovoz::test_support::reference_scan_pii_and_secrets(text);
        require(plain.is_ok() && plain.value() == spans, "the scan equals the plain rules", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    bool valid_utf8 = dovoz::pii::NormalizedText::create(text).is_ok();
    check_scan(text, valid_utf8);
    if (!valid_utf8)
        check_scan(repaired(text), true);

    // Spans made up from the input's own bytes: any offsets, any order.
    std::vector<dovoz::PiiSpan> made_up;
    for (std::size_t i = 0; i + 8 <= size && made_up.size() < 64; i += 8) {
        std::uint32_t start;
        std::uint32_t end;
        std::memcpy(&start, data + i, 4);
        std::memcpy(&end, data + i + 4, 4);
        std::uint64_t wide = (start & 1) ? ~std::uint64_t { 0 } - end : end;
        made_up.push_back({ "x", "", start % (size + 2), (end & 2) ? wide : end % (size + 2) });
    }
    auto redacted = dovoz::redact_text(text, made_up);
    require(redacted.size() <= size + 13 * made_up.size(), "redaction only swaps spans for labels", text);
    return 0;
}
