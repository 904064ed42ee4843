#include "app/interface_report.h"

#include "app/bridge.h"
#include "platform/crypto.h"
#include "platform/json.h"

namespace dovoz {

namespace {

constexpr std::string_view line_prefix = "interface error: ";
constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD
constexpr std::string_view cut_mark = "\xE2\x80\xA6"; // U+2026

// The length of the well-formed UTF-8 sequence at the start of text and its
// code point, or a length of 0 where the bytes there are not one.
std::pair<std::size_t, char32_t> decode_utf8(std::string_view text)
{
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return { 1, lead };
    std::size_t length = 0;
    char32_t point = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        // No overlong forms, no UTF-16 surrogates.
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        // No overlong forms, nothing past U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return { 0, 0 };
    }
    if (text.size() < length)
        return { 0, 0 };
    for (std::size_t at = 1; at < length; ++at) {
        unsigned char next = byte(at);
        if (next < (at == 1 ? low : 0x80) || next > (at == 1 ? high : 0xBF))
            return { 0, 0 };
        point = (point << 6) | (next & 0x3F);
    }
    return { length, point };
}

// What could end a line, move the cursor, colour a terminal or reorder what
// a reader sees.
bool is_control(char32_t point)
{
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028 || point == 0x2029
        || (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

} // namespace

std::string interface_error_line(std::string_view text)
{
    std::string cleaned;
    bool cut = false;
    while (!text.empty()) {
        auto [length, point] = decode_utf8(text);
        std::string_view piece;
        if (length == 0) {
            piece = replacement;
            length = 1;
        } else {
            piece = is_control(point) ? replacement : text.substr(0, length);
        }
        if (cleaned.size() + piece.size() > interface_report_text_limit) {
            cut = true;
            break;
        }
        cleaned.append(piece);
        text.remove_prefix(length);
    }
    if (cut) {
        // Room for the mark, taken back a whole character at a time.
        while (!cleaned.empty() && cleaned.size() + cut_mark.size() > interface_report_text_limit) {
            auto lead = cleaned.size() - 1;
            while (lead > 0 && (static_cast<unsigned char>(cleaned[lead]) & 0xC0) == 0x80)
                --lead;
            cleaned.resize(lead);
        }
        cleaned.append(cut_mark);
    }
    return std::string(line_prefix) + cleaned;
}

std::string interface_report_page_script(std::string_view launch_key)
{
    // As with the bridge's script, the key and the channel's name go in as
    // JSON string literals, and what the report uses is captured before any
    // page script runs.
    static constexpr std::string_view body = R"JS(
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[CHANNEL];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var toText = String;
  Object.defineProperty(window, "__DOVOZ_REPORT__", {
    value: Object.freeze({
      report: function (text) {
        try {
          post(stringify({ key: key, text: toText(text) }));
        } catch (error) {
          // A report that cannot be sent is dropped; the page goes on.
        }
      },
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
)JS";
    return "(function (key, CHANNEL) {" + std::string(body) + "})(" + Json(std::string(launch_key)).dump() + ", "
        + Json(std::string(interface_report_handler_name)).dump() + ");";
}

InterfaceReports::InterfaceReports(std::string launch_key)
    : m_launch_key(std::move(launch_key))
{
}

std::optional<std::string> InterfaceReports::line_for(std::string_view page_uri, std::string_view message)
{
    if (m_written > interface_report_line_limit || message.size() > interface_report_message_limit
        || !is_app_origin_uri(page_uri))
        return std::nullopt;
    auto parsed = parse_json_strict_without_excerpt(message);
    if (parsed.is_error() || !parsed.value().is_object())
        return std::nullopt;
    auto const& envelope = parsed.value();
    auto key = envelope.find("key");
    if (key == envelope.end() || !key->is_string() || m_launch_key.empty()
        || !constant_time_equals(key->get_ref<std::string const&>(), m_launch_key))
        return std::nullopt;
    auto text = envelope.find("text");
    if (text == envelope.end() || !text->is_string())
        return std::nullopt;
    if (m_written++ == interface_report_line_limit)
        return std::string(line_prefix) + "later reports from this window are not written";
    return interface_error_line(text->get_ref<std::string const&>());
}

} // namespace dovoz
