#pragma once
// Cuts a byte stream that arrives in arbitrary chunks into lines, for
// newline-delimited JSON and server-sent events. Lines end at "\n"; a "\r"
// right before it is dropped. Bytes pass through untouched, so a UTF-8
// character split across chunks comes out whole. One stream per instance;
// not thread-safe.

#include "platform/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

class LineSplitter {
public:
    static constexpr std::size_t default_max_line_bytes = 4 * 1024 * 1024;

    explicit LineSplitter(std::size_t max_line_bytes = default_max_line_bytes);

    // The lines that this chunk completes, in order. Fails with "stream line
    // exceeds N bytes" once a line grows past the cap; the splitter then
    // refuses every later chunk the same way.
    [[nodiscard]] Result<std::vector<std::string>> feed(std::string_view chunk);

    // At the end of the stream: the last line when it had no "\n", else
    // nothing. Resets the splitter for another stream.
    [[nodiscard]] Result<std::optional<std::string>> finish();

    // Bytes held for the line not yet ended.
    [[nodiscard]] std::size_t buffered_bytes() const { return m_partial.size(); }

private:
    Error too_long() const;
    Error fail();
    Result<std::string> take_line();

    std::size_t m_max_line_bytes;
    std::string m_partial;
    bool m_failed = false;
};

} // namespace dovoz
