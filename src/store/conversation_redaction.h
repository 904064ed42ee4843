#pragma once
// Removes personal data and secrets from a conversation before it is stored:
// the title and every message's content, each replaced by the scanner's
// labels; other fields are kept. Pure; any thread.

#include "platform/result.h"
#include "store/conversation.h"

namespace dovoz {

// Fails, leaving the conversation partly redacted, when the scanner cannot
// finish a text: such a text may hold findings and must not be stored.
[[nodiscard]] Result<void> redact_conversation(ChatConversation& conversation);

} // namespace dovoz
