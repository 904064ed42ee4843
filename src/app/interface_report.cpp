#include "app/interface_report.h"

#include "app/bridge.h"
#include "platform/json.h"
#include "platform/utf8_text.h"

namespace dovoz {

namespace {

constexpr std::string_view line_prefix = "interface error: ";
constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD
constexpr std::string_view cut_mark = "\xE2\x80\xA6"; // U+2026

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
    // The longest cleaned text, ending on a character, that leaves room for the cut mark.
    std::size_t room_for_mark = 0;
    while (!text.empty()) {
        auto [point, length] = decode_utf8(text);
        std::string_view piece;
        if (length == 0) {
            piece = replacement;
            length = 1;
        } else {
            piece = is_control(point) ? replacement : text.substr(0, length);
        }
        if (cleaned.size() + piece.size() > interface_report_text_limit) {
            cleaned.resize(room_for_mark);
            cleaned.append(cut_mark);
            break;
        }
        cleaned.append(piece);
        if (cleaned.size() + cut_mark.size() <= interface_report_text_limit)
            room_for_mark = cleaned.size();
        text.remove_prefix(length);
    }
    return std::string(line_prefix) + cleaned;
}

std::string interface_report_page_script(std::string_view launch_key)
{
    // As with the bridge's script, the key and the channel's name go in as
    // JSON string literals, and what the report uses is captured before any
    // page script runs.
    static constexpr std::string_view body = R"JS(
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
    return channel_page_script(interface_report_handler_name, launch_key, body);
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
    if (!carries_launch_key(envelope, m_launch_key))
        return std::nullopt;
    auto text = envelope.find("text");
    if (text == envelope.end() || !text->is_string())
        return std::nullopt;
    if (m_written++ == interface_report_line_limit)
        return std::string(line_prefix) + "later reports from this window are not written";
    return interface_error_line(text->get_ref<std::string const&>());
}

} // namespace dovoz
