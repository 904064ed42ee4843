/*
 * Turns text posted by a web page into dispatcher calls and sends their answers back as text. A
 * message passes through authorize_bridge_message() first; the endpoint then either updates its
 * own set of events or dispatches the command with a callback that brings the reply to the main
 * thread. The script builders produce the page's half of the same protocol, so the envelope names
 * key, cmd and args and the reply names ok, value and error must change on both sides together.
 */
#include "app/bridge.h"

#include "app/app_context.h"
#include "platform/crypto.h"

#include <utility>

namespace dovoz {

namespace {

// These two names are answered by the endpoint itself and do not reach the dispatcher.
constexpr std::string_view listen_command = "event:listen";
constexpr std::string_view unlisten_command = "event:unlisten";

// Accepts 1 to 100 bytes of the listed ASCII characters. The explicit ranges do not depend on the
// locale, and the bytes of non-ASCII text fall outside them: "scan:done/2" passes, "scan done"
// does not.
bool is_valid_event_name(std::string const& name)
{
    if (name.empty() || name.size() > 100)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == ':' || c == '/';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::string command_not_allowed_text(std::string_view name)
{
    return "Command " + std::string(name) + " not allowed by ACL";
}

// Compares bytes, case included, and expects app_origin to have no trailing slash. Writing O for
// it, O, O/page and O?q pass, while O:81, O@host and O.more fail.
bool is_app_origin_uri(std::string_view uri)
{
    if (!uri.starts_with(app_origin))
        return false;
    auto rest = uri.substr(app_origin.size());
    // Anything but the end of the authority (a port, "@", more host) is another origin.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool carries_launch_key(Json const& envelope, std::string_view launch_key)
{
    auto key = envelope.find("key");
    // The type is tested before get_ref, which needs a string value.
    return key != envelope.end() && key->is_string() && !launch_key.empty()
        && constant_time_equals(key->get_ref<std::string const&>(), launch_key);
}

// Works from the cheapest check to the most specific: size, JSON, shape, then key and origin. The
// command is read before the key is checked so that a refusal can name it, but nothing is returned
// for dispatch until both checks pass.
Result<BridgeCall> authorize_bridge_message(std::string_view launch_key, std::string_view page_uri,
    std::string_view message)
{
    // The page's own JSON never comes near either limit. The reader's words
    // carry no excerpt: the message holds the launch key.
    if (message.size() > ArgumentLimits::call)
        return Error("Invalid bridge message: larger than " + std::to_string(ArgumentLimits::call) + " bytes");
    auto parsed = parse_json_strict_without_excerpt(message);
    if (parsed.is_error())
        return Error("Invalid bridge message: " + parsed.error_text());
    if (!parsed.value().is_object())
        return Error("Invalid bridge message");
    auto& envelope = parsed.value();
    auto command = envelope.find("cmd");
    if (command == envelope.end() || !command->is_string())
        return Error("Invalid bridge message");
    // The arguments start as an empty object, which is what a message without "args" ends up with.
    BridgeCall call { command->get<std::string>(), Json::object() };

    // A wrong key and a foreign page get the same text, so the reply does not tell which check
    // failed.
    if (!carries_launch_key(envelope, launch_key) || !is_app_origin_uri(page_uri))
        return Error(command_not_allowed_text(call.command));

    // Arguments of another JSON type, null included, pass through as they are; whoever uses them
    // has to check the type.
    if (auto args = envelope.find("args"); args != envelope.end())
        call.args = std::move(*args);
    return call;
}

std::string bridge_reply_text(CommandAnswer answer)
{
    // The ordered type keeps "ok" first. Just one of value and error follows, and a success
    // without a result still carries one: {"ok":true,"value":null}.
    OrderedJson reply;
    reply["ok"] = answer.ok;
    if (answer.ok)
        reply["value"] = std::move(answer.value);
    else
        reply["error"] = std::move(answer.error);
    return to_compact_json(reply);
}

// Wraps prelude and body in one function called at once, so key, post and stringify are local
// names that the body may use. The body goes in verbatim and must be fixed script text, while
// dump() quotes and escapes the other two.
std::string channel_page_script(std::string_view handler_name, std::string_view launch_key, std::string_view body)
{
    // The early return leaves the whole wrapper, body included. Binding postMessage keeps its
    // receiver when it is called later as plain post().
    static constexpr std::string_view prelude = R"JS(
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[CHANNEL];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;)JS";
    return "(function (key, CHANNEL) {" + std::string(prelude) + std::string(body) + "})("
        + Json(std::string(launch_key)).dump() + ", " + Json(std::string(handler_name)).dump() + ");";
}

// In the page, invoke() reports failures as rejected promises, even when the arguments cannot be
// turned into JSON, and sends {} for undefined arguments. There is one event receiver: a later one
// replaces it, a non-function clears it, and events delivered without one are dropped.
std::string bridge_page_script(std::string_view launch_key)
{
    // The key goes in as a JSON string literal; nothing else from outside is
    // spliced into the script. Everything the bridge uses is captured before
    // any page script runs, so a page cannot hook it.
    static constexpr std::string_view body = R"JS(
  var parse = JSON.parse;
  var reject = Promise.reject.bind(Promise);
  var receiver = null;
  function invoke(command, args) {
    var message;
    try {
      message = stringify({ key: key, cmd: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return reject(String(error && error.message ? error.message : error));
    }
    return post(message).then(function (text) {
      var reply = parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }
  Object.defineProperty(window, "__DOVOZ_IPC__", {
    value: Object.freeze({
      invoke: invoke,
      setEventReceiver: function (handler) {
        receiver = typeof handler === "function" ? handler : null;
      },
      deliver: function (event, payload) {
        if (receiver) receiver(String(event), parse(payload));
      },
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
)JS";
    return channel_page_script(bridge_handler_name, launch_key, body);
}

// The dispatcher is held by reference and must outlive the endpoint.
BridgeEndpoint::BridgeEndpoint(std::string launch_key, Dispatcher& dispatcher, std::shared_ptr<MainThread> main_thread)
    : m_launch_key(std::move(launch_key))
    , m_dispatcher(dispatcher)
    , m_main_thread(std::move(main_thread))
{
}

bool BridgeEndpoint::listens_to(std::string const& event) const { return m_events.contains(event); }

// Changes the set of wanted events. Names are not counted: listening twice stores one entry, a
// single unlisten removes it, and removing an unknown name still succeeds.
CommandAnswer BridgeEndpoint::handle_event_command(BridgeCall const& call)
{
    Json const* event = nullptr;
    if (call.args.is_object())
        if (auto it = call.args.find("event"); it != call.args.end() && it->is_string())
            event = &*it;
    if (!event || !is_valid_event_name(event->get_ref<std::string const&>()))
        return CommandAnswer::failure("Event names may hold only letters, digits, \"-\", \"/\", \":\" and \"_\"");
    auto const& name = event->get_ref<std::string const&>();
    // The other case can only be unlisten, because handle() passes just these two commands here.
    if (call.command == listen_command)
        m_events.insert(name);
    else
        m_events.erase(name);
    return CommandAnswer::success(nullptr);
}

void BridgeEndpoint::handle(std::string_view page_uri, std::string_view message, Reply reply)
{
    auto call = authorize_bridge_message(m_launch_key, page_uri, message);
    if (call.is_error()) {
        reply(bridge_reply_text(CommandAnswer::failure(call.error_text())));
        return;
    }
    auto& checked = call.value();
    if (checked.command == listen_command || checked.command == unlisten_command) {
        reply(bridge_reply_text(handle_event_command(checked)));
        return;
    }
    // Task commands answer from a worker; the reply goes back to the main thread.
    auto answer = [reply, main_thread = m_main_thread](CommandAnswer result) {
        // The reply is turned into text on whichever thread answers, so a worker's large result is
        // not serialised on the main thread. The callback captures no endpoint pointer, only the
        // reply and the shared main thread.
        auto text = bridge_reply_text(std::move(result));
        if (main_thread->is_current()) {
            reply(std::move(text));
            return;
        }
        // The lambda is mutable so that the text can be moved out; in a const one the move would
        // turn into a copy.
        main_thread->post([reply, text = std::move(text)]() mutable { reply(std::move(text)); });
    };
    auto name = checked.command;
    // False is answered here as an unknown command. The reply must run once, so dispatch must not
    // also call the callback in that case. The arguments have been moved by then, and only the
    // name is still used.
    if (!m_dispatcher.dispatch(name, CommandPayload { std::move(checked.args) }, answer))
        reply(bridge_reply_text(CommandAnswer::failure(command_not_found_text(name))));
}

} // namespace dovoz
