#pragma once
// The page's one way into the core. Every message a web view posts carries
// the per-launch key; the endpoint checks it and the calling page's origin
// before anything else, answers the shell's own event commands and hands the
// rest to the dispatcher. No toolkit types, so it is tested without a display.
// Main thread only.

#include "app/commands.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/runtime.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace dovoz {

// The name of the web view's script message handler.
inline constexpr std::string_view bridge_handler_name = "dovoz";

// The shell's answer to a call it refuses before dispatch.
[[nodiscard]] std::string command_not_allowed_text(std::string_view name);

struct BridgeCall {
    std::string command;
    Json args;
};

// Reads one message ({"key", "cmd", "args"} as JSON text) from the page at
// page_uri. Refuses, with command_not_allowed_text, a wrong key (compared in
// constant time) and any page outside the application's own origin; and
// with "Invalid bridge message" and the reason, a message larger than
// ArgumentLimits::call or one the strict reader refuses.
[[nodiscard]] Result<BridgeCall> authorize_bridge_message(std::string_view launch_key, std::string_view page_uri,
    std::string_view message);

// Whether uri is a page of the application's own origin.
[[nodiscard]] bool is_app_origin_uri(std::string_view uri);

// Whether a message's envelope (a JSON object) holds the launch key as its
// "key", compared in constant time. An empty launch key opens nothing.
[[nodiscard]] bool carries_launch_key(Json const& envelope, std::string_view launch_key);

// The reply text the page's bridge reads: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}. Takes the answer, so the result moves into the
// reply rather than being copied.
[[nodiscard]] std::string bridge_reply_text(CommandAnswer answer);

// The script the shell runs at document start in the top frame of the
// application's pages. It keeps the key in a closure that page code cannot read.
[[nodiscard]] std::string bridge_page_script(std::string_view launch_key);

// A page script for one of the shell's message handlers: body runs with the
// launch key (`key`), the handler's `post` and `stringify` captured before any
// page script runs, and not at all where the shell has no such handler. The
// key and the handler's name go in as JSON string literals, nothing else.
[[nodiscard]] std::string channel_page_script(
    std::string_view handler_name, std::string_view launch_key, std::string_view body);

class BridgeEndpoint {
public:
    // Gets the reply text; runs exactly once per message, on the main thread.
    using Reply = std::function<void(std::string)>;

    BridgeEndpoint(std::string launch_key, Dispatcher& dispatcher, std::shared_ptr<MainThread> main_thread);

    void handle(std::string_view page_uri, std::string_view message, Reply reply);

    // Whether the page asked for this event.
    [[nodiscard]] bool listens_to(std::string const& event) const;

private:
    [[nodiscard]] CommandAnswer handle_event_command(BridgeCall const& call);

    std::string m_launch_key;
    Dispatcher& m_dispatcher;
    std::shared_ptr<MainThread> m_main_thread;
    std::set<std::string> m_events; // Main thread only.
};

} // namespace dovoz
