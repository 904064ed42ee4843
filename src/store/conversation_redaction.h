#pragma once
// Removes personal data and secrets from a conversation before it is stored:
// the title and every message's content, with the scanner's labels. Other
// fields are kept. Pure; any thread.

#include "store/conversation.h"

namespace dovoz {

void redact_conversation(ChatConversation& conversation);

} // namespace dovoz
