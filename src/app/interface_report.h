#pragma once
// The page's report of an error it caught while drawing (an error boundary's
// catch), written to the application's log, the window process's standard
// error, as one line. It is a channel of its own beside the command bridge:
// no command, no answer. A report passes the bridge's checks (the per-launch
// key, the application's origin), and its text is cut and cleaned so that a
// page can neither flood the log nor forge a line of it. No toolkit types, so
// it is tested without a display. Main thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

// The name of the web view's script message handler for reports.
inline constexpr std::string_view interface_report_handler_name = "dovozReport";

// The most bytes of a report's text that reach the log, and the most bytes
// of a message read at all (the page cuts its text well below that).
inline constexpr std::size_t interface_report_text_limit = 1000;
inline constexpr std::size_t interface_report_message_limit = 64 * 1024;

// The most reports one window writes. One line more then says that later
// reports are not written, so a window writes at most 101 lines in all.
inline constexpr std::size_t interface_report_line_limit = 100;

// "interface error: " and the text, with every control character (C0, DEL,
// C1, the line and paragraph separators, the bidirectional overrides and
// isolates) and every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD, cut on a character boundary to interface_report_text_limit bytes,
// a cut marked by "…".
[[nodiscard]] std::string interface_error_line(std::string_view text);

// The script the shell runs at document start in the top frame of the
// application's pages, beside the bridge's: it puts window.__DOVOZ_REPORT__
// there, which posts {"key", "text"} and keeps the key in a closure.
[[nodiscard]] std::string interface_report_page_script(std::string_view launch_key);

// One window's reports.
class InterfaceReports {
public:
    explicit InterfaceReports(std::string launch_key);

    // The line to write for one message from the page at page_uri, or none:
    // a message larger than interface_report_message_limit, one the strict
    // reader refuses, one without the launch key or a text, or one from
    // outside the application's origin is dropped unwritten, as is every
    // report past the limit of lines.
    [[nodiscard]] std::optional<std::string> line_for(std::string_view page_uri, std::string_view message);

private:
    std::string m_launch_key;
    std::size_t m_written { 0 };
};

} // namespace dovoz
