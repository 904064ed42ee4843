/*
 * Builds the guard's user message as a list of lines that is joined at the end: three header
 * lines, a trusted block when some optional value has text, the artifact block and the closing
 * request. Optional values and the artifact text go through escape_control_markers one by one,
 * before the real block lines are placed around them; escaping the finished message instead would
 * also rewrite those real lines. The escape scan runs left to right and changes only the first
 * character of a marker it recognises.
 */
#include "schema/dovoz_input.h"

#include "platform/unicode_text.h"

#include <vector>

namespace dovoz {

namespace {

// The JSON-style escape of "<" and "[", so the model still reads the character
// while no chat template or block parser sees a marker.
constexpr std::string_view escaped_angle = "\\u003c";
constexpr std::string_view escaped_bracket = "\\u005b";

constexpr std::array<std::string_view, 4> block_markers {
    "[ARTIFACT]",
    "[/ARTIFACT]",
    "[TRUSTED CONTEXT]",
    "[/TRUSTED CONTEXT]",
};

// The length of a chat-template marker "<|name|>" at offset, or 0. The name
// ends at the first "|" and may not cross a line or another angle bracket.
std::size_t chat_template_marker_length(std::string_view text, std::size_t offset)
{
    if (text.substr(offset, 2) != "<|")
        return 0;
    // For "<|im_end|>" at offset 0 the second "|" is at 8 and ">" follows, so the length is 8 + 2
    // - 0 = 10. An empty name, "<||>", counts too, with length 4.
    for (std::size_t i = offset + 2; i < text.size(); ++i) {
        char c = text[i];
        if (c == '|')
            return (i + 1 < text.size() && text[i + 1] == '>') ? i + 2 - offset : 0;
        if (c == '\r' || c == '\n' || c == '<' || c == '>')
            return 0;
    }
    // The text ended before a closing "|", so the "<" is ordinary text.
    return 0;
}

bool has_text(std::optional<std::string> const& value)
{
    return value && !trim_unicode_white_space(*value).empty();
}

} // namespace

std::string escape_control_markers(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        char c = text[offset];
        if (c == '<') {
            if (auto length = chat_template_marker_length(text, offset)) {
                out += escaped_angle;
                out += text.substr(offset + 1, length - 1);
                offset += length;
                continue;
            }
            auto rest = text.substr(offset);
            if (rest.starts_with("<think>") || rest.starts_with("</think>")) {
                // 7 and 8 are the lengths of the opening and the closing tag.
                auto length = rest.starts_with("<think>") ? 7 : 8;
                out += escaped_angle;
                out += rest.substr(1, length - 1);
                offset += length;
                continue;
            }
        } else if (c == '[') {
            auto rest = text.substr(offset);
            bool matched = false;
            for (auto marker : block_markers) {
                if (rest.starts_with(marker)) {
                    out += escaped_bracket;
                    out += marker.substr(1);
                    offset += marker.size();
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        // Markers are ASCII and no byte of a multi-byte character is "<" or
        // "[", so copying byte by byte keeps every character whole.
        out.push_back(c);
        ++offset;
    }
    return out;
}

std::string render_user_message(DovozClassifyInput const& input)
{
    std::vector<std::string> lines;
    lines.push_back("TASK: " + input.task);
    lines.push_back("SURFACE: " + input.surface);
    lines.push_back("ARTIFACT_ROLE: " + input.role);

    std::vector<std::string> trusted;
    // A missing or blank value adds no line, not even its label; any other value keeps its outer
    // white space. The order of the calls below is the order in the message.
    auto add_trusted = [&](std::string_view label, std::optional<std::string> const& value) {
        if (has_text(value))
            trusted.push_back(std::string(label) + escape_control_markers(*value));
    };
    add_trusted("TRUSTED USER REQUEST: ", input.user_request);
    add_trusted("TRUSTED POLICY: ", input.policy_text);
    add_trusted("PROPOSED TOOL: ", input.tool_name);
    add_trusted("DESTINATION TRUST: ", input.destination_trust);
    // Without trusted lines the separating blank line goes too: a record with a one-line text and
    // no context renders as nine lines.
    if (!trusted.empty()) {
        lines.emplace_back();
        lines.emplace_back("[TRUSTED CONTEXT]");
        for (auto& line : trusted)
            lines.push_back(std::move(line));
        lines.emplace_back("[/TRUSTED CONTEXT]");
    }

    lines.emplace_back();
    lines.emplace_back("[ARTIFACT]");
    lines.push_back(escape_control_markers(input.text));
    lines.emplace_back("[/ARTIFACT]");
    lines.emplace_back();
    lines.emplace_back("Return the JSON classification.");

    std::string message;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            message.push_back('\n');
        message += lines[i];
    }
    return message;
}

} // namespace dovoz
