#pragma once
// The names of the events the core sends to the page, each spelled once.
// Each is bound to its payload's type beside the payload (Event<Payload>),
// and the command table's rows name the commands that may send it. Any thread.

#include <string_view>

namespace dovoz::event_names {

// One streamed piece of a local agent generation (engine/local_agent_chat.cpp).
inline constexpr std::string_view chat_stream = "chat-stream";
// How much of a provider's answer has arrived (app/chat_commands.cpp).
inline constexpr std::string_view chat_stream_progress = "chat-stream-progress";
// A model download's progress (downloader/download_model.cpp).
inline constexpr std::string_view download_progress = "download-progress";
// An Ollama model pull's or the guard import's progress (ollama/ollama_install.cpp).
inline constexpr std::string_view ollama_install_progress = "ollama-install-progress";

} // namespace dovoz::event_names
