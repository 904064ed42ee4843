/*
 * Turns saved JSON text into conversation records: the text is parsed strictly, its fields read
 * tolerantly.
 */
#include "store/conversation.h"

namespace dovoz {

Result<std::vector<ChatConversation>> conversations_from_text(std::string_view text)
{
    auto value = TRY(parse_json_strict(text));
    return read_value<std::vector<ChatConversation>>(value, ReadRule::Tolerant);
}

} // namespace dovoz
