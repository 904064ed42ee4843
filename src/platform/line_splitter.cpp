/*
 * Cuts chunks at "\n" and keeps the open remainder in m_partial until a later chunk or finish
 * completes it. Passing the cap empties the buffer and sets m_failed, so feed keeps refusing until
 * finish reports the error and resets the flag.
 */
#include "platform/line_splitter.h"

namespace dovoz {

LineSplitter::LineSplitter(std::size_t max_line_bytes) : m_max_line_bytes(max_line_bytes) { }

Error LineSplitter::too_long() const
{
    return Error("stream line exceeds " + std::to_string(m_max_line_bytes) + " bytes");
}

Result<std::vector<std::string>> LineSplitter::feed(std::string_view chunk)
{
    if (m_failed)
        return too_long();
    std::vector<std::string> lines;
    while (!chunk.empty()) {
        auto newline = chunk.find('\n');
        auto piece = chunk.substr(0, newline);
        // One byte of slack for a "\r" that the line end will drop, so the
        // buffer never holds more than the cap plus one.
        if (m_partial.size() + piece.size() > m_max_line_bytes + 1)
            return fail();
        m_partial.append(piece);
        // With a cap of 5, "abcde\r" may wait for its "\n", but "abcdef" fails at once.
        if (m_partial.size() > m_max_line_bytes && m_partial.back() != '\r')
            return fail();
        if (newline == std::string_view::npos)
            break;
        chunk.remove_prefix(newline + 1);
        auto line = TRY(take_line());
        lines.push_back(std::move(line));
    }
    return lines;
}

Result<std::optional<std::string>> LineSplitter::finish()
{
    if (m_failed) {
        m_failed = false;
        return too_long();
    }
    if (m_partial.empty())
        return std::optional<std::string> {};
    auto line = TRY(take_line());
    return std::optional<std::string> { std::move(line) };
}

Result<std::string> LineSplitter::take_line()
{
    // Runs for finish too, so a last "abc\r" without "\n" comes out as "abc".
    if (m_partial.ends_with('\r'))
        m_partial.pop_back();
    if (m_partial.size() > m_max_line_bytes)
        return fail();
    std::string line = std::move(m_partial);
    // A moved-from string has unspecified content, so it is emptied explicitly.
    m_partial.clear();
    return line;
}

Error LineSplitter::fail()
{
    m_failed = true;
    m_partial.clear();
    return too_long();
}

} // namespace dovoz
