// TEMPORARY: see pii_span.h. Goes away with it when the scanner lands.
#include "pii/pii_span.h"

#include <algorithm>
#include <cctype>

namespace dovoz {

OrderedJson to_json(PiiSpan const& span)
{
    OrderedJson json = OrderedJson::object();
    json["category"] = span.category;
    json["fingerprint"] = span.fingerprint;
    json["start_byte"] = span.start_byte;
    json["end_byte"] = span.end_byte;
    return json;
}

namespace {

bool is_boundary(std::string_view text, std::uint64_t offset)
{
    if (offset >= text.size())
        return offset == text.size();
    return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

} // namespace

std::string redact_text(std::string_view text, std::vector<PiiSpan> const& spans)
{
    if (text.empty() || spans.empty())
        return std::string(text);
    auto sorted = spans;
    std::stable_sort(sorted.begin(), sorted.end(),
        [](PiiSpan const& a, PiiSpan const& b) { return a.start_byte < b.start_byte; });
    std::string out;
    std::uint64_t cursor = 0;
    for (auto const& span : sorted) {
        if (span.start_byte < cursor || span.end_byte > text.size() || span.start_byte >= span.end_byte
            || !is_boundary(text, span.start_byte) || !is_boundary(text, span.end_byte))
            continue;
        out.append(text.substr(cursor, span.start_byte - cursor));
        out.push_back('[');
        for (char c : span.category)
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        out.append("_REDACTED]");
        cursor = span.end_byte;
    }
    out.append(text.substr(cursor));
    return out;
}

} // namespace dovoz
