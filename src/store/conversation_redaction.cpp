#include "store/conversation_redaction.h"

#include "pii/scanner.h"

namespace dovoz {

static Result<void> redact_in_place(std::string& text)
{
    auto spans = TRY(scan_pii_and_secrets(text));
    // A text without findings is kept byte for byte.
    if (!spans.empty())
        text = redact_text(text, spans);
    return {};
}

Result<void> redact_conversation(ChatConversation& conversation)
{
    TRY(redact_in_place(conversation.title));
    for (auto& message : conversation.messages)
        TRY(redact_in_place(message.content));
    return {};
}

} // namespace dovoz
